// The Vorbis comments ("KEY=value" tags) a FLAC or Ogg (Vorbis, Opus) file
// carries near its start, read from the file's own bytes: libsndfile hands
// back only the few keys it knows (TITLE, ARTIST, ...), never a loop's.
//
// FLAC keeps them in a VORBIS_COMMENT metadata block; Ogg in the second
// packet of its first logical stream (after the identification packet),
// which may span pages. Every length is checked against what was read; a
// file cut short or malformed gives what was read up to there, or nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

namespace quillotron {

struct VorbisComments {
    std::string container;  // "FLAC", "Ogg Vorbis", "Ogg Opus"; empty: none of these
    std::map<std::string, std::string> tags;  // keys in capitals; the last of a key holds
};

// The comments of the file at `path`: of a FLAC, Ogg Vorbis or Ogg Opus
// file; an empty container for any other file or one that cannot be read.
VorbisComments vorbisComments(const std::string& path);

// The tags of a comment list as Vorbis lays it out (a vendor string, a
// count, then length-prefixed "KEY=value" entries, lengths little-endian),
// as far as `size` holds them whole.
std::map<std::string, std::string> parseCommentList(const uint8_t* bytes, size_t size);

}  // namespace quillotron
