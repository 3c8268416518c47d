#pragma once

#include <QString>

#include <exception>

// A failure that carries the text meant for the user. Every error the program raises is one of these
// (or derives from it), so the default handler can show it as it stands.
class AppError : public std::exception
{
public:
    explicit AppError(QString message) : m_message(std::move(message)), m_utf8(m_message.toUtf8()) {}

    const QString &message() const noexcept { return m_message; }
    const char *what() const noexcept override { return m_utf8.constData(); }

private:
    QString m_message;
    QByteArray m_utf8;
};

// A value of the wrong kind (text where a number was expected, a number out of range, an array where an
// object was expected).
class ConversionError : public AppError
{
public:
    using AppError::AppError;
};
