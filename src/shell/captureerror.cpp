#include "shell/captureerror.h"

#include "capture/screencapture.h"
#include "documents/imageerror.h"
#include "documents/pasteboardwriter.h"
#include "platform/screengrabber.h"

#include <new>

namespace kelvaro {

CaptureError CaptureError::from(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const ScreenCaptureError& e) {
        return failure(e.description());
    } catch (const ScreenGrabError& e) {
        return failure(e.description());
    } catch (const ImageError& e) {
        return failure(e.description());
    } catch (const PasteboardError& e) {
        return failure(e.description());
    } catch (const std::bad_alloc&) {
        return failure(ImageError::description(ImageError::Kind::render));
    } catch (const std::exception& e) {
        return failure(QString::fromUtf8(e.what()));
    } catch (...) {
        return failure(ImageError::description(ImageError::Kind::render));
    }
}

} // namespace kelvaro
