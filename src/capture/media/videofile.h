#pragma once

#include <QString>

#include <memory>

namespace kelvaro {

// A recorded movie in a private temporary folder, "Kelvaro-Video-<UUID>/recording.mp4" in the
// temporary directory. The folder is created with mode 0700 (screen recordings are private)
// and removed with everything in it when the last holder lets the file go. While it exists,
// its holder keeps a lock on the folder's lock file, which the system lets go of when the
// process ends however it ends: a folder whose lock is free was left by a run that was killed.
class VideoFile {
public:
    static constexpr const char* fileName = "recording.mp4";
    static constexpr const char* folderPrefix = "Kelvaro-Video-";
    static constexpr const char* lockFileName = ".lock";

    // Creates a new private folder. Throws std::system_error when it cannot.
    static std::shared_ptr<VideoFile> create();
    // Removes the folders killed runs left in `parent` (the temporary directory): this user's
    // folders of this kind whose lock no running process holds. Anything else under the name
    // (another user's folder, a link, a file) is left alone and never followed. Returns how
    // many folders it removed.
    static int removeAbandoned(const QString& parent);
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
    VideoFile(QString parent, QString name, int lock);

    QString parent_;
    QString name_;
    int lock_; // the open lock file, locked for as long as this lives
};

} // namespace kelvaro
