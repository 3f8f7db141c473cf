#pragma once

#include <QString>

#include <functional>

class QWidget;

// The modal message box every notice of the application uses. Tests (and
// headless runs of the binary) answer it instead of showing it.
class MessageBox final {
public:
    struct Request {
        QString text;
        QString noText;
        QString yesText;
        QString informativeText;
        // The window the box belongs to: it is modal to that window alone,
        // transient for it and placed over it. None: modal to the application.
        QWidget* parent = nullptr;
    };
    // Answers a box instead of showing one: true means the yes button.
    using Presenter = std::function<bool(const Request&)>;

    MessageBox() = delete;

    // Callable from any thread; effective for the boxes shown afterwards.
    static void setPresenter(Presenter presenter);

    // Shows the box on the GUI thread and returns whether the yes button was
    // clicked. "<br>" in the text becomes a line break; an empty noText means
    // no "No" button.
    static bool exec(const Request& request);
};
