// The one place where the main window gets its screens and, in the network edition, its
// transport to the data server. The program entry and the GUI test fixture both call it.
#pragma once

#include <memory>

class TFrmclient;

namespace lq {

class RemoteService;

// Installs every screen of the other folders into the window; in the network edition it also
// creates the data server client (port 80, or LANQIAO_SERVER_PORT) and hands it to the window.
// The returned transport must outlive the window (empty in the standalone edition).
[[nodiscard]] std::unique_ptr<RemoteService> InstallScreens(TFrmclient& window);

}  // namespace lq
