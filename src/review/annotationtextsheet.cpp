#include "review/annotationtextsheet.h"

#include "capture/overlaystyle.h"
#include "documents/markupediting.h"
#include "kit/toolbaricon.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include <utility>

namespace kelvaro {

AnnotationTextSheet::AnnotationTextSheet(const QString& text, bool editing,
                                         std::function<void(const QString&)> onSave, QWidget* window)
    : WindowSheet(window), editing_(editing), onSave_(std::move(onSave))
{
    setWindowTitle(heading());

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(14);

    title_ = new QLabel(heading(), this);
    title_->setFont(overlaystyle::interfaceFont(15, QFont::DemiBold));
    column->addWidget(title_);

    field_ = new QLineEdit(text, this);
    field_->setPlaceholderText(QStringLiteral("输入标注"));
    field_->setAccessibleName(QStringLiteral("输入标注"));
    field_->setFont(overlaystyle::interfaceFont(13, QFont::Normal));
    field_->setMinimumHeight(30);
    // A pasted text may hold line breaks; the line edit keeps them as they are, and the saved
    // text joins the lines.
    column->addWidget(field_);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    buttons->addStretch(1);
    cancel_ = new ToolbarIcon(QStringLiteral("取消"), QStringLiteral("xmark"), 32, this);
    cancel_->setBordered(true);
    cancel_->setAction([this] { reject(); });
    confirm_ = new ToolbarIcon(heading(), QStringLiteral("checkmark"), 32, this);
    confirm_->setBordered(true);
    confirm_->setEmphasis(true);
    confirm_->setAction([this] { commit(); });
    buttons->addWidget(cancel_);
    buttons->addWidget(confirm_);
    column->addLayout(buttons);

    // Only the field answers Return: the icon buttons are no default buttons, so the dialog
    // does not press one as well.
    connect(field_, &QLineEdit::returnPressed, this, &AnnotationTextSheet::commit);
    connect(field_, &QLineEdit::textChanged, this, &AnnotationTextSheet::refreshConfirm);
    refreshConfirm();
    // 310 points of content inside 20 on each side.
    title_->setFixedWidth(310);
    field_->setFixedWidth(310);
    column->setSizeConstraint(QLayout::SetFixedSize);
}

QString AnnotationTextSheet::heading() const
{
    return editing_ ? QStringLiteral("修改文字") : QStringLiteral("添加文字");
}

void AnnotationTextSheet::commit()
{
    // Saved already: a second Return before the sheet has gone saves nothing more.
    if (!onSave_)
        return;
    const std::optional<QString> text = normalizedText(field_->text());
    if (!text)
        return;
    const auto onSave = std::exchange(onSave_, nullptr);
    onSave(*text);
    accept();
}

void AnnotationTextSheet::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    field_->setFocus(Qt::OtherFocusReason);
}

void AnnotationTextSheet::refreshConfirm()
{
    confirm_->setEnabled(!field_->text().trimmed().isEmpty());
}

} // namespace kelvaro
