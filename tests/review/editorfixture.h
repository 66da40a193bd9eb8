/*
 * Stores one capture in a temporary library and builds a model, its view state and its gesture
 * handler over it, so tests can drive edits without a window. The constructor waits for the
 * library's writes and then builds the three in order, as each is made from those before it.
 * drag() and click() go in through the gesture, and marks() reads the outcome back from the model.
 */
#pragma once

#include "documents/capturelibrary.h"
#include "platform/pasteboard.h"
#include "review/editorgesture.h"
#include "review/editormodel.h"
#include "review/editorviewstate.h"
#include "support/manualschedule.h"

#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <vector>

namespace kelvaro::testing {

// A history in a temporary folder holding one stored capture, and an editor on it.
struct EditorFixture {
    // Declared first and so destroyed last, after the library and the editor objects built on the
    // folder.
    QTemporaryDir dir;
    std::unique_ptr<CaptureLibrary> library;
    CaptureRecord record;
    QImage image;
    std::shared_ptr<FakePasteboard> pasteboard = std::make_shared<FakePasteboard>();
    // Filled by a callback that captures this, so the fixture has to stay where it was built.
    std::vector<QImage> pins;
    test::ManualSchedule clock; // when notices go
    std::unique_ptr<EditorModel> model;
    std::unique_ptr<EditorViewState> viewState;
    std::unique_ptr<EditorGesture> gesture;

    explicit EditorFixture(QSize size = QSize(400, 300), std::vector<Markup> marks = {})
    {
        library = std::make_unique<CaptureLibrary>(dir.path(), CaptureLibrary::Services{});
        image = QImage(size, QImage::Format_ARGB32_Premultiplied);
        image.fill(qRgb(40, 120, 200));
        record = library->addCapture(image, CaptureMode::region, QStringLiteral("终端"), std::move(marks));
        waitForWrites();
        model = std::make_unique<EditorModel>(
            record, image, *library, [this](const QImage& i) { pins.push_back(i); },
            EditorModel::Services{pasteboard, {}, {}, nullptr, clock.schedule()});
        viewState = std::make_unique<EditorViewState>(*model, false);
        gesture = std::make_unique<EditorGesture>(*model, *viewState);
    }

    bool waitForWrites() const
    {
        return QTest::qWaitFor([this] { return library->writing().isEmpty(); }, 60000);
    }
    const std::vector<Markup>& marks() const { return model->marks(); }

    // A gesture in stage points at scale `s`: press, moves in `steps` steps, release.
    void drag(Point from, Point to, double s, int steps = 4) const
    {
        gesture->press(from, s);
        // Ends on `to` itself: from x 0 to x 100 in 4 steps the moves go to 25, 50, 75 and 100.
        for (int i = 1; i <= steps; ++i)
            gesture->move(Point(from.x + (to.x - from.x) * i / steps, from.y + (to.y - from.y) * i / steps));
        gesture->release(to);
    }
    void click(Point at, double s) const
    {
        gesture->press(at, s);
        gesture->release(at);
    }
};

} // namespace kelvaro::testing
