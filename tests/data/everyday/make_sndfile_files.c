/* Writes the libsndfile files of this folder: a Sony Wave64 file, a
   WAVE file whose "smpl" chunk stands after the data chunk, with a loop,
   and an MP3 and an Opus file encoded from the sweeps make_everyday_files.sh
   leaves in /tmp.
   Build and run: cc make_sndfile_files.c -lsndfile -o /tmp/mk && /tmp/mk */
#include <sndfile.h>
#include <string.h>

static void fill(short* frames, int count, int channels) {
    for (int k = 0; k < count; ++k)
        for (int c = 0; c < channels; ++c) frames[k * channels + c] = (short)((k * 997 + c * 5003) % 20000 - 10000);
}

static int write(const char* name, int format, int channels, int count, const SF_INSTRUMENT* instrument) {
    SF_INFO info;
    memset(&info, 0, sizeof info);
    info.samplerate = 22050;
    info.channels = channels;
    info.format = format;
    SNDFILE* file = sf_open(name, SFM_WRITE, &info);
    if (!file) return 1;
    if (instrument && !sf_command(file, SFC_SET_INSTRUMENT, (void*)instrument, sizeof *instrument)) return 2;
    short frames[2 * 2000];
    fill(frames, count, channels);
    if (sf_writef_short(file, frames, count) != count) return 3;
    return sf_close(file);
}

/* Encodes the WAVE file `source` as `name` at libsndfile's compression level `level`. */
static int encode(const char* source, const char* name, int format, double level) {
    SF_INFO info;
    memset(&info, 0, sizeof info);
    SNDFILE* in = sf_open(source, SFM_READ, &info);
    if (!in) return 4;
    info.format = format;
    SNDFILE* out = sf_open(name, SFM_WRITE, &info);
    if (!out || sf_command(out, SFC_SET_COMPRESSION_LEVEL, &level, sizeof level) != SF_TRUE) return 5;
    float samples[4096];
    sf_count_t count;
    while ((count = sf_readf_float(in, samples, 4096 / info.channels)) > 0)
        if (sf_writef_float(out, samples, count) != count) return 6;
    sf_close(in);
    return sf_close(out);
}

int main(void) {
    SF_INSTRUMENT instrument;
    memset(&instrument, 0, sizeof instrument);
    instrument.basenote = 60;
    instrument.velocity_hi = 127;
    instrument.key_hi = 127;
    instrument.loop_count = 1;
    instrument.loops[0].mode = SF_LOOP_FORWARD;
    instrument.loops[0].start = 100;
    instrument.loops[0].end = 900;
    return write("sndfile_s16.w64", SF_FORMAT_W64 | SF_FORMAT_PCM_16, 1, 220, NULL) ||
           write("sndfile_s16_loop.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 2000, &instrument) ||
           encode("/tmp/sweep16k.wav", "sndfile_mp3_sweep.mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, 0.5) ||
           encode("/tmp/sweep48k.wav", "sndfile_opus_sweep.opus", SF_FORMAT_OGG | SF_FORMAT_OPUS, 0.0);
}
