#!/bin/sh
# Writes the everyday files of this folder with the tools users have: sox,
# ffmpeg, oggenc, opusenc, libsndfile (through make_sndfile_files.c) and Python. Run it here:
#   sh make_everyday_files.sh
# Each file is short (10 ms of tone; 50 ms for most lossy ones, whose coders
# need a few frames), so that the folder stays small.
set -eu
sox -n -r 22050 -b 8 -c 1 sox_u8.wav synth 0.01 sine 440
sox -n -r 22050 -b 32 -c 1 sox_s32.wav synth 0.01 sine 440
sox -n -r 22050 -e floating-point -b 32 -c 2 sox_f32.wav synth 0.01 sine 440 sine 660
sox -n -r 8000 -e u-law -c 1 sox_ulaw.wav synth 0.01 sine 440
sox -n -r 8000 -e a-law -c 1 sox_alaw.wav synth 0.01 sine 440
sox -n -r 22050 -e ima-adpcm -c 1 sox_ima_adpcm.wav synth 0.01 sine 440
sox -n -r 22050 -b 16 -c 6 sox_6ch.wav synth 0.01 sine 440 sine 550 sine 660 sine 770 sine 880 sine 990
sox -n -r 22050 -b 16 -c 2 sox_s16.aiff synth 0.01 sine 440 sine 660
# Written to a pipe: sox cannot go back to fill in the sizes.
sox -n -r 22050 -b 16 -c 1 -t wav - synth 0.01 sine 440 | cat > sox_piped.wav
ffmpeg -v error -f lavfi -i "sine=frequency=440:sample_rate=22050:duration=0.01" -c:a pcm_s16le -rf64 always -y ffmpeg_rf64.wav
ffmpeg -v error -f lavfi -i "sine=frequency=440:sample_rate=22050:duration=0.01" -c:a pcm_s16le -f wav - | cat > ffmpeg_streamed.wav
ffmpeg -v error -f lavfi -i "sine=frequency=440:sample_rate=22050:duration=0.01" -c:a flac -y ffmpeg_s16.flac
# G.726 ADPCM, which the WAVE reader of libsndfile does not read.
ffmpeg -v error -f lavfi -i "sine=frequency=440:sample_rate=8000:duration=0.01" -c:a g726 -y ffmpeg_g726.wav
# Lossy, 50 ms each: what users download or export from phones.
ffmpeg -v error -f lavfi -i "sine=frequency=440:sample_rate=44100:duration=0.05" -c:a libvorbis -y ffmpeg_vorbis.ogg
ffmpeg -v error -f lavfi -i "sine=frequency=440:sample_rate=44100:duration=0.05" -c:a libopus -y ffmpeg_opus.opus
ffmpeg -v error -f lavfi -i "sine=frequency=440:sample_rate=44100:duration=0.05" -c:a libmp3lame -y ffmpeg_mp3.mp3
# Loop tags in Vorbis comments, as game and sampler tools write them.
sox -n -r 44100 -b 16 -c 1 /tmp/sweep44.wav synth 0.1 sine 300-3000 gain -3
oggenc -Q -q 3 -c LOOPSTART=1000 -c LOOPLENGTH=2000 -o oggenc_loop_tags.ogg /tmp/sweep44.wav
sox -n -r 48000 -b 16 -c 1 /tmp/sweep48.wav synth 0.1 sine 300-3000 gain -3
opusenc --quiet --comment LOOP_START=1200 --comment LOOP_END=3599 /tmp/sweep48.wav opusenc_loop_tags.opus
# Lossy files whose decodes stand furthest apart between the builds (the
# bounds of prepare_test.cpp's EveryBuildWritesTheLinuxBuildsFile), 0.15 to
# 0.3 s: a tone in Vorbis (sox dithers it at random, so each run writes a
# slightly different file), and sweeps that make_sndfile_files.c encodes in
# MP3 and Opus.
sox -n -r 48000 -c 1 -C 10 sox_vorbis_tone.ogg synth 0.2 sine 440
sox -R -n -r 16000 -c 2 -b 16 /tmp/sweep16k.wav synth 0.3 sine 20-4000 gain 0
sox -R -n -r 48000 -c 1 -b 16 /tmp/sweep48k.wav synth 0.15 sine 1000-20000 gain 0
cc make_sndfile_files.c -lsndfile -o /tmp/make_sndfile_files && /tmp/make_sndfile_files
python3 make_python_files.py
