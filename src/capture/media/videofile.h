#pragma once

#include <QString>

#include <memory>

namespace kelvaro {

// A recorded movie in a private temporary folder, "Kelvaro-Video-<UUID>/recording.mp4" in the
// temporary directory. The folder is created with mode 0700 (screen recordings are private)
// and removed with everything in it when the last holder lets the file go.
class VideoFile {
public:
    static constexpr const char* fileName = "recording.mp4";

    // Creates a new private folder. Throws std::system_error when it cannot.
    static std::shared_ptr<VideoFile> create();
    ~VideoFile();
    VideoFile(const VideoFile&) = delete;
    VideoFile& operator=(const VideoFile&) = delete;

    QString path() const;      // the movie
    QString directory() const; // its folder
    // Copies the movie to `destination`, replacing an existing file there atomically: a reader
    // sees the old file or the complete new one. The temporary movie stays, so a failed save
    // can be retried. Throws std::system_error.
    void save(const QString& destination) const;

private:
    VideoFile(QString parent, QString name);

    QString parent_;
    QString name_;
};

} // namespace kelvaro
