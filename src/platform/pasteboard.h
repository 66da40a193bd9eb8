#pragma once

#include <QMimeData>

#include <memory>

namespace kelvaro {

// MIME types of what the program puts on the clipboard.
namespace pasteboardtype {
inline constexpr char png[] = "image/png";
inline constexpr char gif[] = "image/gif";
inline constexpr char plainText[] = "text/plain";
} // namespace pasteboardtype

// The clipboard as the program writes it: every write puts one item, with one or more
// representations by MIME type, in place of everything that was there.
class Pasteboard {
public:
    virtual ~Pasteboard() = default;

    // False when the clipboard refuses the item; the previous contents may be gone by then.
    virtual bool write(std::unique_ptr<QMimeData> item) = 0;
};

// The desktop clipboard through QGuiApplication::clipboard(), on the GUI thread only. On X11
// the process owns the CLIPBOARD selection and serves the data for as long as it runs.
class SystemPasteboard final : public Pasteboard {
public:
    bool write(std::unique_ptr<QMimeData> item) override;
};

// An in-memory clipboard for tests: keeps what was written and can be told to refuse.
class FakePasteboard final : public Pasteboard {
public:
    bool write(std::unique_ptr<QMimeData> item) override;

    // A refusing clipboard has been cleared when it refuses, like the real one.
    void setRefusing(bool refusing) { m_refusing = refusing; }
    // What the clipboard holds; null when empty.
    const QMimeData* contents() const { return m_contents.get(); }
    // Writes attempted, refused ones included.
    int writeCount() const { return m_writeCount; }

private:
    std::unique_ptr<QMimeData> m_contents;
    bool m_refusing = false;
    int m_writeCount = 0;
};

} // namespace kelvaro
