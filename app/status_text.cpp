/*
 * Maps the launch's three results to one headline and one paragraph. Only the first problem found
 * is explained, though several may hold at once.
 */
#include "app/status_text.h"

#include "app/locations.h"

namespace lumbrevane {

StatusText statusText(bool serverOK, const std::optional<std::string>& manifestError, bool powerPointFound) {
  StatusText t;
  t.headline = serverOK && !manifestError && powerPointFound ? "Lumbrevane is ready" : "Lumbrevane needs attention";
  // The order ranks the problems: a missing PowerPoint hides a manifest error, which hides a
  // failed server start. With serverOK false and manifestError "denied", the paragraph quotes
  // "denied" and does not mention the port. The steps for use appear exactly when the headline
  // says ready.
  if (!powerPointFound)
    t.paragraph = "PowerPoint for Mac was not found. Install Microsoft PowerPoint, then open Lumbrevane again.";
  else if (manifestError)
    t.paragraph = "Lumbrevane could not register with PowerPoint (" + *manifestError +
                  "). macOS asks once whether Lumbrevane may access data from other apps: open Lumbrevane again "
                  "and click Allow. If you clicked Don't Allow, allow Lumbrevane in System Settings > Privacy & "
                  "Security.";
  else if (serverOK)
    t.paragraph =
        "1. Quit PowerPoint and open it again.\n2. On the Home tab, click Ruzuv.\n\nIf you do not see the button: "
        "Home > Add-ins > Developer add-ins > Lumbrevane.\n\nLumbrevane runs quietly in the background and starts "
        "with your Mac. You can close this window.";
  else
    t.paragraph = "Another program is using port " + std::to_string(PORT) +
                  ". Restart the Mac, then open Lumbrevane again.";
  return t;
}

}  // namespace lumbrevane
