#include "CaptionedComboBox.h"

#include <QEvent>
#include <QFont>
#include <QFontMetrics>
#include <QPaintEvent>
#include <QPalette>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QStylePainter>

CaptionedComboBox::CaptionedComboBox(QWidget *parent) : QComboBox(parent), m_fieldCaption(this)
{
    setEditable(false);
    // The list's width comes from its layout, never from its entries: Qt's default policy measures the
    // text of every entry before the first paint, which with a few thousand municipalities or entities
    // leaves the window blank for tens of milliseconds.
    setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    setMinimumContentsLength(MinimumContentsLength);
    connect(this, &QComboBox::activated, this, &CaptionedComboBox::userChanged);
}

void CaptionedComboBox::setCaption(const QString &caption)
{
    m_fieldCaption.setText(caption);
}

void CaptionedComboBox::setPrompt(const QString &prompt)
{
    setPlaceholderText(prompt);
    setAccessibleDescription(prompt);
    update();
}

bool CaptionedComboBox::event(QEvent *event)
{
    const bool result = QComboBox::event(event);
    m_fieldCaption.controlEvent(event);
    return result;
}

// QComboBox's own painting, with the prompt drawn by us in italics: the placeholder Qt draws uses the
// list's upright font, and style sheets may paint it in the entry colour.
void CaptionedComboBox::paintEvent(QPaintEvent *)
{
    QStylePainter painter(this);
    painter.setPen(palette().color(QPalette::Text));

    QStyleOptionComboBox option;
    initStyleOption(&option);
    const bool promptShown = isPromptShown();
    if (promptShown)
        option.currentText.clear();
    // With a prompt to show, the label text is empty by now, so the style writes nothing beneath
    // it.
    painter.drawComplexControl(QStyle::CC_ComboBox, option);
    painter.drawControl(QStyle::CE_ComboBoxLabel, option);

    if (promptShown) {
        QRect area = style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, this);
        area.adjust(1, 0, -1, 0);
        QFont font = painter.font();
        font.setItalic(true);
        painter.setFont(font);
        // An enabled list takes the Active colours even in an inactive window, so the prompt keeps
        // its colour when the window loses focus.
        painter.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::PlaceholderText));
        const QString text = QFontMetrics(font).elidedText(prompt(), Qt::ElideRight, area.width());
        painter.drawText(area, int(QStyle::visualAlignment(layoutDirection(), Qt::AlignLeft | Qt::AlignVCenter)), text);
    }
}
