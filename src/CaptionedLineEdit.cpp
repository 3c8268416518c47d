#include "CaptionedLineEdit.h"

#include <QEvent>
#include <QFont>
#include <QFontMetrics>
#include <QInputMethodEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPalette>
#include <QStyle>
#include <QStyleOptionFrame>

namespace {

// QLineEdit keeps its text this far inside the contents rectangle.
constexpr int HorizontalMargin = 2;
constexpr int VerticalMargin = 1;

} // namespace

CaptionedLineEdit::CaptionedLineEdit(QWidget *parent) : QLineEdit(parent), m_fieldCaption(this)
{}

void CaptionedLineEdit::setCaption(const QString &caption)
{
    m_fieldCaption.setText(caption);
}

void CaptionedLineEdit::setPrompt(const QString &prompt)
{
    m_prompt = prompt;
    setAccessibleDescription(prompt);
    update();
}

bool CaptionedLineEdit::event(QEvent *event)
{
    const bool result = QLineEdit::event(event);
    m_fieldCaption.controlEvent(event);
    return result;
}

void CaptionedLineEdit::inputMethodEvent(QInputMethodEvent *event)
{
    // Text being composed is drawn by QLineEdit while text() is still empty: keep the prompt out of its way.
    m_composing = !event->preeditString().isEmpty();
    QLineEdit::inputMethodEvent(event);
}

// The prompt is ours rather than QLineEdit's placeholder: that one is upright and, in some styles,
// disappears while the field has the focus.
void CaptionedLineEdit::paintEvent(QPaintEvent *event)
{
    QLineEdit::paintEvent(event);
    if (!isPromptShown())
        return;

    QStyleOptionFrame option;
    initStyleOption(&option);
    QRect area = style()->subElementRect(QStyle::SE_LineEditContents, &option, this);
    area = area.marginsRemoved(textMargins());
    area.adjust(HorizontalMargin, VerticalMargin, -HorizontalMargin, -VerticalMargin);

    QPainter painter(this);
    QFont font = this->font();
    font.setItalic(true);
    painter.setFont(font);
    painter.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::PlaceholderText));
    const Qt::Alignment horizontal = QStyle::visualAlignment(layoutDirection(), alignment() & Qt::AlignHorizontal_Mask);
    const QString text = QFontMetrics(font).elidedText(m_prompt, Qt::ElideRight, area.width());
    painter.drawText(area, int(horizontal | Qt::AlignVCenter), text);
}
