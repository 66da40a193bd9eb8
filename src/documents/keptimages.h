#pragma once

#include <QByteArray>
#include <QHash>
#include <QRectF>

#include <functional>
#include <list>
#include <mutex>
#include <optional>
#include <utility>

class QImage;
class QPainter;
class QTransform;

namespace kelvaro::keptimages {

// Values kept by identity, the least recently used dropped first once their bytes and those of
// their identities pass the budget (the newest is always kept). Safe on any thread; T should be cheap to
// copy.
template <class T> class Store {
public:
    Store(qint64 budget, std::function<qint64(const T&)> bytes) : budget_(budget), bytesOf_(std::move(bytes))
    {
    }

    std::optional<T> find(const QByteArray& key)
    {
        std::lock_guard lock(mutex_);
        auto found = index_.find(key);
        if (found == index_.end())
            return std::nullopt;
        order_.splice(order_.begin(), order_, found.value());
        return found.value()->second;
    }

    void insert(const QByteArray& key, const T& value)
    {
        std::lock_guard lock(mutex_);
        if (index_.contains(key))
            return;
        order_.emplace_front(key, value);
        index_.insert(key, order_.begin());
        bytes_ += key.size() + bytesOf_(value);
        while (bytes_ > budget_ && order_.size() > 1) {
            bytes_ -= order_.back().first.size() + bytesOf_(order_.back().second);
            index_.remove(order_.back().first);
            order_.pop_back();
        }
    }

    // Drops every value; copies handed out stay valid.
    void clear()
    {
        std::lock_guard lock(mutex_);
        index_.clear();
        order_.clear();
        bytes_ = 0;
    }

private:
    using Order = std::list<std::pair<QByteArray, T>>;
    const qint64 budget_;
    const std::function<qint64(const T&)> bytesOf_;
    std::mutex mutex_;
    Order order_;
    QHash<QByteArray, typename Order::iterator> index_;
    qint64 bytes_ = 0;
};

// Draws content through a device-pixel image kept between calls, so a view that repaints
// unchanged marks on every pointer event rasterises each of them once.
//
// `identity` must name everything the content depends on, in the painter's logical units
// relative to `bounds.topLeft()`; `bounds` holds all that is drawn. `paint` draws the content
// into a fresh transparent image; `place` maps logical coordinates into it. Returns false,
// drawing nothing, when the painter rotates, shears or scales unevenly, or the image would be
// too large; the caller then draws directly. Safe on any thread.
bool draw(QPainter& painter, const QByteArray& identity, const QRectF& bounds,
          const std::function<void(QImage& image, const QTransform& place)>& paint);

// Drops every image kept by draw(), for a program at rest; the next draw of each content paints
// it again.
void forget();

// Appends the bytes of plain values to an identity.
template <class T> void append(QByteArray& identity, const T& value)
{
    identity.append(reinterpret_cast<const char*>(&value), sizeof value);
}

} // namespace kelvaro::keptimages
