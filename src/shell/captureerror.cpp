/*
 * Turns a held exception into user-facing text by rethrowing it and matching its type.
 */
#include "shell/captureerror.h"

#include "capture/screencapture.h"
#include "documents/capturerecordoutput.h"
#include "platform/screengrabber.h"

namespace kelvaro {

CaptureError CaptureError::from(std::exception_ptr error)
{
    try {
        // `error` must hold an exception: rethrowing a null exception_ptr is undefined behaviour.
        std::rethrow_exception(error);
    } catch (const ScreenCaptureError& e) {
        return failure(e.description());
    } catch (const ScreenGrabError& e) {
        return failure(e.description());
    } catch (...) {
        return failure(CaptureRecordOutput::describe(std::current_exception()));
    }
}

} // namespace kelvaro
