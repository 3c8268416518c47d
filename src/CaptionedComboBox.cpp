#include "CaptionedComboBox.h"

#include <QColor>
#include <QEvent>
#include <QFont>
#include <QFontMetrics>
#include <QLabel>
#include <QPaintEvent>
#include <QPalette>
#include <QStringList>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QStylePainter>
#include <QWidget>

namespace {

QFont captionFont()
{
    QFont font;
    font.setFamilies({QStringLiteral("Roboto"), QStringLiteral("Segoe UI"), QStringLiteral("Helvetica Neue"),
                      QStringLiteral("Arial"), QStringLiteral("Nimbus Sans")});
    font.setPixelSize(11);
    font.setBold(true);
    return font;
}

} // namespace

CaptionedComboBox::CaptionedComboBox(QWidget *parent)
    : QComboBox(parent)
{
    setEditable(false);
    connect(this, &QComboBox::activated, this, &CaptionedComboBox::userChanged);
    connect(this, &QObject::objectNameChanged, this, [this](const QString &name) {
        if (m_captionLabel)
            m_captionLabel->setObjectName(name + QStringLiteral("Caption"));
    });
    syncCaption();
}

CaptionedComboBox::~CaptionedComboBox()
{
    // The caption belongs to our parent; it must not outlive the list it describes.
    delete m_captionLabel;
}

QLabel *CaptionedComboBox::captionLabel() const
{
    return m_captionLabel;
}

void CaptionedComboBox::setCaption(const QString &caption)
{
    m_caption = caption;
    setAccessibleName(caption);
    syncCaption();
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
    switch (event->type()) {
    case QEvent::ParentChange:
    case QEvent::Move:
    case QEvent::Resize:
    case QEvent::ZOrderChange:
        syncCaption();
        break;
    case QEvent::ShowToParent:
        if (m_captionLabel)
            m_captionLabel->show();
        break;
    case QEvent::HideToParent:
        if (m_captionLabel)
            m_captionLabel->hide();
        break;
    default:
        break;
    }
    return result;
}

// The caption lies outside our own rectangle, so it lives on the parent and follows us there.
// Its visibility follows ours through ShowToParent/HideToParent; until then it shows with the parent.
void CaptionedComboBox::syncCaption()
{
    QWidget *host = parentWidget();
    if (!host)
        return; // a later ParentChange brings us back here
    if (!m_captionLabel) {
        m_captionLabel = new QLabel(host);
        m_captionLabel->setObjectName(objectName() + QStringLiteral("Caption"));
        m_captionLabel->setTextFormat(Qt::PlainText);
        m_captionLabel->setFont(captionFont());
        QPalette palette = m_captionLabel->palette();
        palette.setColor(QPalette::WindowText, QColor(0x36, 0x67, 0x7D));
        m_captionLabel->setPalette(palette);
        m_captionLabel->setBuddy(this);
    } else if (m_captionLabel->parentWidget() != host) {
        m_captionLabel->setParent(host); // hidden now; shown again with us
    }
    m_captionLabel->setText(m_caption);
    const QSize size = m_captionLabel->sizeHint();
    m_captionLabel->setGeometry(x(), y() - size.height(), size.width(), size.height());
    m_captionLabel->raise();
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
    painter.drawComplexControl(QStyle::CC_ComboBox, option);
    painter.drawControl(QStyle::CE_ComboBoxLabel, option);

    if (promptShown) {
        QRect area = style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, this);
        area.adjust(1, 0, -1, 0);
        QFont font = painter.font();
        font.setItalic(true);
        painter.setFont(font);
        painter.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::PlaceholderText));
        const QString text = QFontMetrics(font).elidedText(prompt(), Qt::ElideRight, area.width());
        painter.drawText(area, int(QStyle::visualAlignment(layoutDirection(), Qt::AlignLeft | Qt::AlignVCenter)), text);
    }
}
