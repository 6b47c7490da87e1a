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

    QString text;  // shown as plain text: names in it never read as markup
    QString title; // empty: the product's display name (kDisplayName)
    Icon icon = Icon::None;
    Buttons buttons = Buttons::Ok;
};

enum class MessageAnswer
{
    Ok,
    Cancel
};

// The name every program of the product shows in its boxes' title bars.
inline constexpr char16_t kDisplayName[] = u"Kestrom";

// Shows the box (modal) and returns the button chosen; closing the box counts as Cancel when
// it has one, as OK otherwise.
MessageAnswer showMessage(QWidget* parent, const MessageRequest& request);

// A failure's box, critical with OK: "Error: " + the failure's description + ".  " +
// `consequence` (what could not be done: "The disks could not be read.").
void showError(QWidget* parent, const QString& description, const QString& consequence);

// The same text, for a caller that adds to it before it is shown.
[[nodiscard]] QString errorText(const QString& description, const QString& consequence);

// Replaces the real boxes while the handler is set (tests); an empty handler restores them.
using MessageHandler = std::function<MessageAnswer(const MessageRequest& request)>;
void setMessageHandler(MessageHandler handler);

} // namespace kestrom
