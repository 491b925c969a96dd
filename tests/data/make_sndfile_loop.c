/* Writes sndfile_s24_stereo_loop.wav with libsndfile: 24-bit stereo at
   44100 Hz, 150 frames, and an instrument with one forward loop, which
   libsndfile stores as a "smpl" chunk after the data chunk.
   Build and run: cc make_sndfile_loop.c -lsndfile -lm -o /tmp/mk && /tmp/mk */
#include <math.h>
#include <sndfile.h>
#include <string.h>

int main(void) {
    SF_INFO info;
    memset(&info, 0, sizeof info);
    info.samplerate = 44100;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_24;
    SNDFILE* file = sf_open("sndfile_s24_stereo_loop.wav", SFM_WRITE, &info);
    if (!file) return 1;

    SF_INSTRUMENT instrument;
    memset(&instrument, 0, sizeof instrument);
    instrument.basenote = 60;
    instrument.velocity_hi = 127;
    instrument.key_hi = 127;
    instrument.loop_count = 1;
    instrument.loops[0].mode = SF_LOOP_FORWARD;
    instrument.loops[0].start = 20;
    instrument.loops[0].end = 120;
    instrument.loops[0].count = 0;
    if (!sf_command(file, SFC_SET_INSTRUMENT, &instrument, sizeof instrument)) return 2;

    int frames[150 * 2];
    for (int k = 0; k < 150; ++k) {
        frames[2 * k] = (int)lrint(2147483647.0 * 0.9 * sin(k * 0.2));
        frames[2 * k + 1] = (int)lrint(-2147483647.0 * 0.7 * sin(k * 0.13));
    }
    if (sf_writef_int(file, frames, 150) != 150) return 3;
    return sf_close(file);
}
