/* Writes chime_loop.wav, the example file of the render tool: 16-bit stereo
   at 22050 Hz, 1.2 s, a tone of 441 Hz (exactly 50 frames a period) with a
   sharp attack, a decay, a steady sustain and a release, and an instrument
   chunk with one forward loop over whole periods of the sustain, which
   libsndfile stores as a "smpl" chunk.

   Left holds the fundamental and the second harmonic, right the fundamental
   and the third, so that the two channels differ.

   The loop is stored as 9900 and 20900: the module plays the stored end as
   the frame after the loop, so it plays 11000 frames, 220 whole periods, and
   each wrap is seamless. libsndfile writes an instrument loop's end less
   one (the loop's last frame), so the end is given here one frame later.

   Build and run in this folder:
     cc make_chime_loop.c -lsndfile -lm -o /tmp/make_chime_loop && /tmp/make_chime_loop
   (the build also makes it as the target make_chime_loop). */
#include <math.h>
#include <sndfile.h>
#include <stdio.h>
#include <string.h>

enum {
    rate = 22050,
    frames = 26460,      /* 1.2 s */
    period = 50,         /* 441 Hz */
    loopStart = 9900,    /* 0.449 s, period 198 */
    loopEnd = 20900,     /* 0.948 s, period 418: the frame after the loop */
};

static double envelope(int frame) {
    const double t = (double)frame / rate;
    if (t < 0.01) return t / 0.01;                             /* attack */
    if (t < 0.40) return 0.5 + 0.5 * exp(-(t - 0.01) * 12.0);  /* decay toward the sustain */
    if (t < 1.00) return 0.5 + 0.5 * exp(-0.39 * 12.0);        /* sustain, where the loop lies */
    return (0.5 + 0.5 * exp(-0.39 * 12.0)) * (1.2 - t) / 0.2;  /* release to silence */
}

int main(int argc, char** argv) {
    const char* path = argc > 1 ? argv[1] : "chime_loop.wav";
    SF_INFO info;
    memset(&info, 0, sizeof info);
    info.samplerate = rate;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* file = sf_open(path, SFM_WRITE, &info);
    if (!file) {
        fprintf(stderr, "cannot write %s: %s\n", path, sf_strerror(NULL));
        return 1;
    }

    SF_INSTRUMENT instrument;
    memset(&instrument, 0, sizeof instrument);
    instrument.basenote = 69;
    instrument.velocity_hi = 127;
    instrument.key_hi = 127;
    instrument.loop_count = 1;
    instrument.loops[0].mode = SF_LOOP_FORWARD;
    instrument.loops[0].start = loopStart;
    instrument.loops[0].end = loopEnd + 1; /* stored as loopEnd */
    if (!sf_command(file, SFC_SET_INSTRUMENT, &instrument, sizeof instrument)) {
        fprintf(stderr, "cannot store the loop: %s\n", sf_strerror(file));
        return 2;
    }

    static short samples[frames * 2];
    const double twoPi = 6.283185307179586;
    for (int k = 0; k < frames; ++k) {
        const double phase = twoPi * (k % period) / period;
        const double level = 0.8 * envelope(k);
        const double left = level * (0.75 * sin(phase) + 0.25 * sin(2.0 * phase));
        const double right = level * (0.75 * sin(phase) + 0.25 * sin(3.0 * phase));
        samples[2 * k] = (short)lrint(32767.0 * left);
        samples[2 * k + 1] = (short)lrint(32767.0 * right);
    }
    if (sf_writef_short(file, samples, frames) != frames) {
        fprintf(stderr, "cannot write the frames: %s\n", sf_strerror(file));
        return 3;
    }
    return sf_close(file) == 0 ? 0 : 4;
}
