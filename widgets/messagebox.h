#pragma once

#include <QString>

#include <functional>

class QWidget;

namespace kestrom {

// Every message box of the windowed programs goes through here, so that tests can answer the
// boxes and read their texts instead of a modal dialog blocking the run.
struct MessageRequest
{
    enum class Icon
    {
        None,
        Information,
        Critical
    };
    enum class Buttons
    {
        Ok,
        OkCancel
    };

    QString text;
    QString title; // empty: the application's name
    Icon icon = Icon::None;
    Buttons buttons = Buttons::Ok;
};

enum class MessageAnswer
{
    Ok,
    Cancel
};

// Shows the box (modal) and returns the button chosen; closing the box counts as Cancel when
// it has one, as OK otherwise.
MessageAnswer showMessage(QWidget* parent, const MessageRequest& request);

// Replaces the real boxes while the handler is set (tests); an empty handler restores them.
using MessageHandler = std::function<MessageAnswer(const MessageRequest& request)>;
void setMessageHandler(MessageHandler handler);

} // namespace kestrom
