#pragma once

#include "documents/capturerecord.h"
#include "review/annotationtextsheet.h"
#include "review/editormodel.h"

#include <QImage>
#include <QPointer>
#include <QWidget>

namespace kelvaro {

class CaptureLibrary;
class EditorFooter;
class EditorHeader;
class EditorViewState;
class EditorOCRPane;
class EditorStage;
class EditorToolRow;
class MarkupOptionsBar;

// The markup editor of one stored capture: header, tool row with the options of the chosen
// tool, the stage with the marks, and the footer with the notice line. Every change of the
// marks goes through the model, which writes it to the record. The window turns Ctrl+S,
// Ctrl+C, Ctrl+Z and Shift+Ctrl+Z into editor commands and keeps the model's Shift state.
// It deletes itself when closed; an output in flight still finishes.
class EditorWindow : public QWidget {
    Q_OBJECT
public:
    // Without a way to choose the PNG's location in `services`, a save dialog modal to the
    // window asks.
    EditorWindow(const CaptureRecord& record, const QImage& image, CaptureLibrary& library, bool showsOCR,
                 EditorModel::Pin onPin, EditorModel::Services services, QWidget* parent = nullptr);
    ~EditorWindow() override;

    static const QString title; // 霁图 · 标注

    QUuid recordId() const { return model_->id(); }
    EditorModel& model() const { return *model_; }
    EditorViewState& viewState() const { return *viewState_; }

    // The text sheet open now, if any.
    AnnotationTextSheet* textSheet() const { return sheet_; }

    EditorHeader* header() const { return header_; }
    EditorToolRow* toolRow() const { return toolRow_; }
    // The options of the chosen tool; null in selection mode.
    MarkupOptionsBar* optionsBar() const { return optionsBar_; }
    EditorFooter* footer() const { return footer_; }
    EditorStage* stage() const { return stage_; }
    EditorOCRPane* ocrPane() const { return ocrPane_; }

signals:
    // The window has closed; it deletes itself next.
    void closed();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void refreshTool();
    void refreshHistory();
    void refreshFooter();
    void openTextSheet();
    void noteShift(const QEvent* event);
    bool routeKey(const QKeyEvent* event);

    CaptureLibrary& library_;
    EditorModel* model_ = nullptr;
    EditorViewState* viewState_ = nullptr;
    EditorHeader* header_ = nullptr;
    EditorToolRow* toolRow_ = nullptr;
    QWidget* optionsRow_ = nullptr;
    MarkupOptionsBar* optionsBar_ = nullptr;
    EditorStage* stage_ = nullptr;
    EditorOCRPane* ocrPane_ = nullptr;
    EditorFooter* footer_ = nullptr;
    QPointer<AnnotationTextSheet> sheet_;
    QUuid sheetEntry_;
};

} // namespace kelvaro
