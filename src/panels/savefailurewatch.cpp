/*
 * Keeps the set of record ids whose save failure was already announced and compares it with the
 * library's errors at each change signal.
 */
#include "panels/savefailurewatch.h"

#include "documents/capturelibrary.h"

namespace kelvaro {

SaveFailureWatch::SaveFailureWatch(CaptureLibrary& library, QObject* parent)
    : QObject(parent), library_(library)
{
    for (auto it = library.saveErrors().begin(); it != library.saveErrors().end(); ++it)
        told_.insert(it.key());
    connect(&library, &CaptureLibrary::saveErrorsChanged, this, &SaveFailureWatch::check);
}

void SaveFailureWatch::check()
{
    const auto& errors = library_.saveErrors();
    // Forgets cleared failures first, so one that returns in a later change is announced again;
    // erase() hands back the next iterator.
    for (auto it = told_.begin(); it != told_.end();)
        it = errors.contains(*it) ? std::next(it) : told_.erase(it);
    for (auto it = errors.begin(); it != errors.end(); ++it) {
        if (told_.contains(it.key()))
            continue;
        told_.insert(it.key());
        emit captureNotKept(it.key(), library_.describedSaveError(it.key()));
    }
}

} // namespace kelvaro
