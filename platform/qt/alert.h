// A modal alert: a headline, an explanation and buttons, answered before the caller goes on.
#pragma once

#include <string>
#include <vector>

namespace lumbrevane::platform::qt {

class Alert {
 public:
  // The answer when the first button added was chosen; the n-th button answers firstButtonReturn + n - 1.
  static constexpr int firstButtonReturn = 1000;

  void setMessageText(const std::string& text) { message = text; }
  void setInformativeText(const std::string& text) { informative = text; }

  // Buttons appear in the order added; the first is the default, the last of several is chosen by Escape.
  void addButtonWithTitle(const std::string& title) { buttons.push_back(title); }

  // Shows the alert and blocks until it is answered; without buttons it has one "OK" button. The answer as
  // above, or another value when the alert was closed otherwise.
  int runModal();

 private:
  std::string message;
  std::string informative;
  std::vector<std::string> buttons;
};

}  // namespace lumbrevane::platform::qt
