#include "messagebox.h"

#include <QApplication>
#include <QMessageBox>

namespace kestrom {

namespace {

MessageHandler& handler()
{
    static MessageHandler current;
    return current;
}

} // namespace

MessageAnswer showMessage(QWidget* parent, const MessageRequest& request)
{
    if (handler()) {
        return handler()(request);
    }
    QMessageBox box(parent);
    box.setText(request.text);
    box.setWindowTitle(request.title.isEmpty() ? QApplication::applicationName() : request.title);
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
        return box.exec() == QMessageBox::Ok ? MessageAnswer::Ok : MessageAnswer::Cancel;
    }
    box.setStandardButtons(QMessageBox::Ok);
    box.exec();
    return MessageAnswer::Ok;
}

void setMessageHandler(MessageHandler newHandler)
{
    handler() = std::move(newHandler);
}

} // namespace kestrom
