/*
 * Keeps a label placed against a control by reacting to the events the control passes on. Changes
 * of place, size, parent or stacking run sync(), which creates or moves the label and can be
 * repeated freely, while showing and hiding only toggle it. The label is a child of the control's
 * parent, which may delete it first; the QPointer then reads null.
 */
#include "FieldCaption.h"

#include <QColor>
#include <QEvent>
#include <QFont>
#include <QLabel>
#include <QObject>
#include <QPalette>
#include <QSize>
#include <QStringList>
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

QString captionName(const QString &controlName)
{
    return controlName + QStringLiteral("Caption");
}

} // namespace

FieldCaption::FieldCaption(QWidget *control) : m_control(control)
{
    // A control built with a parent has its label before anyone can name it, so the label's name
    // has to follow later changes.
    QObject::connect(m_control, &QObject::objectNameChanged, m_control, [this](const QString &name) {
        if (m_label)
            m_label->setObjectName(captionName(name));
    });
    sync();
}

FieldCaption::~FieldCaption()
{
    // The label belongs to the control's parent; it must not outlive the control it describes.
    delete m_label;
}

QLabel *FieldCaption::label() const
{
    return m_label;
}

void FieldCaption::setText(const QString &text)
{
    m_text = text;
    m_control->setAccessibleName(text);
    sync();
}

void FieldCaption::controlEvent(const QEvent *event)
{
    switch (event->type()) {
    case QEvent::ParentChange:
    case QEvent::Move:
    case QEvent::Resize:
    // Raising the control could put it over the label, so a change of stacking raises the label
    // again.
    case QEvent::ZOrderChange:
        sync();
        break;
    // These two events report the control's own showing and hiding; the label already follows the
    // parent's, being its child.
    case QEvent::ShowToParent:
        if (m_label)
            m_label->show();
        break;
    case QEvent::HideToParent:
        if (m_label)
            m_label->hide();
        break;
    default:
        break;
    }
}

// The label's visibility follows the control's through ShowToParent/HideToParent; until then it
// shows with the parent.
void FieldCaption::sync()
{
    QWidget *host = m_control->parentWidget();
    if (!host)
        return; // a later ParentChange brings us back here
    if (!m_label) {
        m_label = new QLabel(host);
        m_label->setObjectName(captionName(m_control->objectName()));
        m_label->setTextFormat(Qt::PlainText);
        m_label->setFont(captionFont());
        QPalette palette = m_label->palette();
        palette.setColor(QPalette::WindowText, QColor(0x36, 0x67, 0x7D));
        m_label->setPalette(palette);
        // With a buddy set, "&" in the plain text marks a shortcut key that moves the focus to the
        // control; a literal one is written "&&".
        m_label->setBuddy(m_control);
    } else if (m_label->parentWidget() != host) {
        m_label->setParent(host); // hidden now; shown again with the control
    }
    m_label->setText(m_text);
    // The size hint depends on the text, so it is read after setText(). For a control at (20, 60)
    // and a hint of 80 by 14, the label lands at (20, 46) and ends where the control begins; the
    // form must leave that height free.
    const QSize size = m_label->sizeHint();
    m_label->setGeometry(m_control->x(), m_control->y() - size.height(), size.width(), size.height());
    m_label->raise();
}
