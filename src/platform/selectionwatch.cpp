/*
 * Turns XFixes selection events into ownerChanged() for one manager selection. The constructor
 * checks for the extension, resolves the selection atom, then installs itself as a native event
 * filter and asks the server for the events; the filter picks those out of the stream Qt reads.
 * connection_ is set only when these checks have passed, so null means not watching, and the other
 * methods test it first.
 */
#include "platform/selectionwatch.h"

#include "platform/x11.h"

#include <xcb/xfixes.h>

#include <QCoreApplication>

namespace kelvaro {

ManagerSelectionWatch::ManagerSelectionWatch(const QByteArray& prefix, QObject* parent) : QObject(parent)
{
    xcb_connection_t* c = x11::connection();
    const xcb_window_t root = x11::rootWindow(c);
    if (!c || !root)
        return;
    const xcb_query_extension_reply_t* xfixes = xcb_get_extension_data(c, &xcb_xfixes_id);
    if (!xfixes || !xfixes->present)
        return;
    // Qt has announced its XFixes version on this connection already; asking again is harmless
    // and makes the selection events safe to request whatever Qt did.
    if (!x11::reply(c, xcb_xfixes_query_version_reply, xcb_xfixes_query_version(c, 1, 0)))
        return;
    selection_ = x11::managerSelection(c, prefix);
    if (!selection_)
        return;
    connection_ = c;
    // Extension events get their numbers from the server at run time, so the code is the
    // extension's base plus the notify offset.
    notifyEvent_ = std::uint8_t(xfixes->first_event + XCB_XFIXES_SELECTION_NOTIFY);
    QCoreApplication::instance()->installNativeEventFilter(this);
    xcb_xfixes_select_selection_input(c, root, selection_,
                                      XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER |
                                          XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_WINDOW_DESTROY |
                                          XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_CLIENT_CLOSE);
    xcb_flush(c);
}

ManagerSelectionWatch::~ManagerSelectionWatch()
{
    if (!connection_)
        return;
    // Once Qt has closed its connection the server has forgotten the request with it.
    if (x11::connection() == connection_) {
        // An empty mask cancels the request; without it events could go on arriving on Qt's
        // connection after the watch is gone.
        xcb_xfixes_select_selection_input(connection_, x11::rootWindow(connection_), selection_, 0);
        xcb_flush(connection_);
    }
    if (auto* app = QCoreApplication::instance())
        app->removeNativeEventFilter(this);
}

xcb_window_t ManagerSelectionWatch::owner() const
{
    if (!connection_)
        return XCB_NONE;
    const auto r = x11::reply(connection_, xcb_get_selection_owner_reply,
                              xcb_get_selection_owner(connection_, selection_));
    return r ? r->owner : XCB_NONE;
}

bool ManagerSelectionWatch::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*)
{
    if (!connection_ || eventType != "xcb_generic_event_t")
        return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    // The top bit only marks events sent by a client with SendEvent; the type is in the lower
    // seven.
    if ((event->response_type & 0x7f) != notifyEvent_)
        return false;
    const auto* notify = reinterpret_cast<const xcb_xfixes_selection_notify_event_t*>(event);
    if (notify->selection != selection_)
        return false;
    // A destroyed owner window and a closed owner client both count as no owner, whatever window
    // the event names.
    emit ownerChanged(notify->subtype == XCB_XFIXES_SELECTION_EVENT_SET_SELECTION_OWNER
                          ? notify->owner
                          : xcb_window_t(XCB_NONE));
    return false; // the clipboard code may follow selections too
}

} // namespace kelvaro
