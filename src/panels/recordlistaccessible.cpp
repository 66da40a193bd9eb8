/*
 * Gives assistive technology access to the rows of the record list, where a row interface stands
 * for an index and not for a QObject. The factory at the end answers Qt's query for a list with a
 * list interface, which builds a row interface on the first look-up of an index and keeps its id
 * for later ones. Both compare the list's row generation with the one they noted: a row to know
 * whether its index still holds, the list interface to know when to drop its cache.
 */
#include "panels/recordlistaccessible.h"

#include "panels/capturerecordlist.h"

#include <QAccessibleWidget>
#include <QHash>
#include <QPointer>
#include <QWindow>

namespace kelvaro {

namespace {

class RecordRowAccessible : public QAccessibleInterface, public QAccessibleActionInterface {
public:
    RecordRowAccessible(CaptureRecordList* list, int index)
        : list_(list), index_(index), generation_(list->rowsGeneration())
    {
    }

    CaptureRecordList* list() const { return list_; }
    int index() const { return index_; }

    // An index alone could point at another record after a change, so the generation must match
    // too: a row made at generation 7 turns invalid at 8, even if its index is still in range.
    // text(), rect(), state() and doAction() ask this before they read rows from the list.
    bool isValid() const override
    {
        return list_ && list_->rowsGeneration() == generation_ && index_ < int(list_->rows().size());
    }
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return list_ ? list_->window()->windowHandle() : nullptr; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QAccessibleInterface* parent() const override { return QAccessible::queryAccessibleInterface(list_); }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }

    QString text(QAccessible::Text t) const override
    {
        if (!isValid())
            return {};
        const CaptureRecordRow row = list_->describedRow(index_);
        switch (t) {
        case QAccessible::Name:
            return row.title();
        case QAccessible::Description:
            return row.secondLine(list_->now());
        case QAccessible::Help:
            return row.dateTooltip();
        default:
            return {};
        }
    }
    void setText(QAccessible::Text, const QString&) override {}

    QRect rect() const override
    {
        if (!isValid())
            return {};
        const QRect r = list_->rowRect(index_);
        return QRect(list_->viewport()->mapToGlobal(r.topLeft()), r.size());
    }
    QAccessible::Role role() const override { return QAccessible::ListItem; }
    QAccessible::State state() const override
    {
        QAccessible::State s;
        if (!isValid()) {
            s.invalid = true;
            return s;
        }
        s.selectable = true;
        s.focusable = true;
        const bool active = list_->active() == list_->rows()[size_t(index_)]->id;
        s.selected = active;
        s.focused = active && list_->hasFocus();
        s.invisible = !list_->isVisible();
        // A row that shows even partly in the viewport does not count as offscreen.
        s.offscreen = !list_->viewport()->rect().intersects(list_->rowRect(index_));
        return s;
    }

    void* interface_cast(QAccessible::InterfaceType type) override
    {
        return type == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface*>(this)
                                                    : nullptr;
    }

    // Pressing a row is what clicking it does: the list's owner picks the record.
    QStringList actionNames() const override { return {pressAction()}; }
    void doAction(const QString& name) override
    {
        // A stale row does nothing, so a late press cannot pick whichever record has moved to this
        // index.
        if (name == pressAction() && isValid())
            emit list_->recordClicked(list_->rows()[size_t(index_)]->id);
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }

private:
    QPointer<CaptureRecordList> list_;
    int index_;
    quint64 generation_;
};

class RecordListAccessible : public QAccessibleWidget {
public:
    explicit RecordListAccessible(CaptureRecordList* list) : QAccessibleWidget(list, QAccessible::List) {}

    ~RecordListAccessible() override { dropRows(); }

    int childCount() const override { return int(list()->rows().size()); }

    QAccessibleInterface* child(int index) const override
    {
        if (index < 0 || index >= childCount())
            return nullptr;
        // Must come before the cache look-up: entries of an older generation would otherwise be
        // returned although they are invalid.
        if (generation_ != list()->rowsGeneration()) {
            dropRows();
            generation_ = list()->rowsGeneration();
        }
        if (const auto it = rows_.constFind(index); it != rows_.constEnd())
            return QAccessible::accessibleInterface(*it);
        auto* row = new RecordRowAccessible(list(), index);
        // Registering hands the object to Qt's accessibility cache, which then owns it; the hash
        // keeps the id, and dropRows() frees the row through it.
        rows_.insert(index, QAccessible::registerAccessibleInterface(row));
        return row;
    }

    int indexOfChild(const QAccessibleInterface* child) const override
    {
        // A null child, an interface of another class, a row of another list and a stale row all
        // give -1.
        const auto* row = dynamic_cast<const RecordRowAccessible*>(child);
        return row && row->list() == list() && row->isValid() ? row->index() : -1;
    }

    QAccessibleInterface* childAt(int x, int y) const override
    {
        const std::optional<int> row = list()->rowAt(list()->viewport()->mapFromGlobal(QPoint(x, y)));
        return row ? child(*row) : nullptr;
    }

    QAccessibleInterface* focusChild() const override
    {
        if (const std::optional<int> row = list()->hasFocus() ? list()->activeRow() : std::nullopt)
            return child(*row);
        return QAccessibleWidget::focusChild();
    }

private:
    CaptureRecordList* list() const { return static_cast<CaptureRecordList*>(widget()); }

    void dropRows() const
    {
        // Empties the hash before the deletions, so no id of a deleted row can be looked up while
        // they run.
        const auto ids = std::exchange(rows_, {});
        for (const QAccessible::Id id : ids)
            QAccessible::deleteAccessibleInterface(id);
    }

    mutable QHash<int, QAccessible::Id> rows_;
    mutable quint64 generation_ = 0;
};

QAccessibleInterface* recordListFactory(const QString& className, QObject* object)
{
    // Qt asks with the class name of the object and then with those of its base classes, so the
    // name is compared before the cast; a null answer lets it go on searching.
    if (className == QLatin1String(CaptureRecordList::staticMetaObject.className()))
        if (auto* list = qobject_cast<CaptureRecordList*>(object))
            return new RecordListAccessible(list);
    return nullptr;
}

} // namespace

void installRecordListAccessibility()
{
    static const bool installed = [] {
        QAccessible::installFactory(recordListFactory);
        return true;
    }();
    Q_UNUSED(installed);
}

} // namespace kelvaro
