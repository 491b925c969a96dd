#include "wave/wave_reader.h"
WaveReader::WaveReader() = default;
WaveReader::~WaveReader() = default;
int32_t WaveReader::openFile(const char*) { return waveOpenCannotOpen; }
int32_t WaveReader::countFrames() { return 0; }
int32_t WaveReader::seekFrame(int32_t) { return 0; }
int32_t WaveReader::readFrames(float*, float*, int32_t) { return 0; }
bool WaveFile::isOpen() const { return false; }
void WaveFile::close() {}
