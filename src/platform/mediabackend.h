#pragma once

namespace kelvaro {

// Chooses Qt Multimedia's FFmpeg backend (Qt's default, GStreamer, crashes here without extra
// plugins) and quiets the hardware probing of the libraries under it at their sources, so that
// a movie preview leaves the terminal as it found it:
// - Qt 6.4's FFmpeg plugin reports every hardware device it tries for a decoder (">>>> listing
//   codecs", "Checking HW context: cuda", "No HW accelerators found, using SW decoding.") as
//   debug messages of Qt's default logging category, which release builds print. The program
//   writes no debug messages of its own there; its warnings stay, and QT_LOGGING_RULES still
//   overrides. (That plugin reads no setting to skip hardware devices: the
//   QT_FFMPEG_DECODING_HW_DEVICE_TYPES of later Qt versions is not there.)
// - libva prints "libva info:" and "libva error:" lines as it looks for a driver: its own
//   LIBVA_MESSAGING_LEVEL, unless the user set one.
// FFmpeg's own log is quieted where FFmpeg is loaded (quietFfmpegLog()); libvdpau, which has no
// log level, is filtered while a preview waits for its first frame (StandardErrorFilter).
// Call before the QApplication exists and while the process has one thread: it sets
// environment variables.
void setUpMediaBackend();

} // namespace kelvaro
