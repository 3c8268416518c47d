#include "CaptionedLineEdit.h"

#include <QColor>
#include <QEvent>
#include <QFont>
#include <QFontMetrics>
#include <QInputMethodEvent>
#include <QLabel>
#include <QPaintEvent>
#include <QPainter>
#include <QPalette>
#include <QStringList>
#include <QStyle>
#include <QStyleOptionFrame>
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

// QLineEdit keeps its text this far inside the contents rectangle.
constexpr int kHorizontalMargin = 2;
constexpr int kVerticalMargin = 1;

} // namespace

CaptionedLineEdit::CaptionedLineEdit(QWidget *parent)
    : QLineEdit(parent)
{
    connect(this, &QObject::objectNameChanged, this, [this](const QString &name) {
        if (m_captionLabel)
            m_captionLabel->setObjectName(name + QStringLiteral("Caption"));
    });
    syncCaption();
}

CaptionedLineEdit::~CaptionedLineEdit()
{
    // The caption belongs to our parent; it must not outlive the field it describes.
    delete m_captionLabel;
}

QLabel *CaptionedLineEdit::captionLabel() const
{
    return m_captionLabel;
}

void CaptionedLineEdit::setCaption(const QString &caption)
{
    m_caption = caption;
    setAccessibleName(caption);
    syncCaption();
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
void CaptionedLineEdit::syncCaption()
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
    area.adjust(kHorizontalMargin, kVerticalMargin, -kHorizontalMargin, -kVerticalMargin);

    QPainter painter(this);
    QFont font = this->font();
    font.setItalic(true);
    painter.setFont(font);
    painter.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::PlaceholderText));
    const Qt::Alignment horizontal = QStyle::visualAlignment(layoutDirection(), alignment() & Qt::AlignHorizontal_Mask);
    const QString text = QFontMetrics(font).elidedText(m_prompt, Qt::ElideRight, area.width());
    painter.drawText(area, int(horizontal | Qt::AlignVCenter), text);
}
