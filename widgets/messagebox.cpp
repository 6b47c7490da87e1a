/*
 * Routes every message box through a replaceable handler. showMessage passes the request to the
 * handler when one is set, and otherwise builds a modal QMessageBox from it. showError builds its
 * text with errorText and shows it as a critical box with OK. The handler lives in one
 * function-local static, which setMessageHandler writes and showMessage reads.
 */
#include "messagebox.h"

#include <QMessageBox>

namespace kestrom {

namespace {

// Created on first call, so it is ready however early a caller reaches it.
MessageHandler& handler()
{
    static MessageHandler current;
    return current;
}

} // namespace

MessageAnswer showMessage(QWidget* parent, const MessageRequest& request)
{
    // An empty std::function tests false, so clearing the handler brings the real box back.
    if (handler()) {
        return handler()(request);
    }
    QMessageBox box(parent);
    box.setTextFormat(Qt::PlainText);
    box.setText(request.text);
    box.setWindowTitle(request.title.isEmpty() ? QString::fromUtf16(kDisplayName) : request.title);
    switch (request.icon) {
    case MessageRequest::Icon::None:
        box.setIcon(QMessageBox::NoIcon);
        break;
    case MessageRequest::Icon::Information:
        box.setIcon(QMessageBox::Information);
        break;
    case MessageRequest::Icon::Critical:
        box.setIcon(QMessageBox::Critical);
        break;
    }
    if (request.buttons == MessageRequest::Buttons::OkCancel) {
        box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
        box.setDefaultButton(QMessageBox::Ok);
        box.setEscapeButton(QMessageBox::Cancel);
        // Escape or closing the box gives the escape button, Cancel, so only pressing OK answers
        // Ok.
        return box.exec() == QMessageBox::Ok ? MessageAnswer::Ok : MessageAnswer::Cancel;
    }
    box.setStandardButtons(QMessageBox::Ok);
    // With OK alone, any way of closing the box is taken as Ok.
    box.exec();
    return MessageAnswer::Ok;
}

void showError(QWidget* parent, const QString& description, const QString& consequence)
{
    MessageRequest request;
    request.icon = MessageRequest::Icon::Critical;
    request.text = errorText(description, consequence);
    showMessage(parent, request);
}

QString errorText(const QString& description, const QString& consequence)
{
    // An engine's message may end a sentence of its own ("... accepting TCP/IP connections?").
    const QString trimmed = description.trimmed();
    // Example: "Is the server running?" gives "Error: Is the server running?  The disks could not
    // be read.", while "Disk full" gets a period added: "Error: Disk full.  The disks could not be
    // read."
    const bool ended = trimmed.endsWith(u'.') || trimmed.endsWith(u'?') || trimmed.endsWith(u'!');
    return QStringLiteral("Error: ") + trimmed
           + (ended ? QStringLiteral("  ") : QStringLiteral(".  ")) + consequence;
}

void setMessageHandler(MessageHandler newHandler)
{
    handler() = std::move(newHandler);
}

} // namespace kestrom
