// pods/exec over WebSocket (v5.channel.k8s.io and v4.channel.k8s.io): a real local
// process behind each session, in a pseudo-terminal when tty=true, else on pipes.
//
// The "container" offers only shells: by default bash and sh; the pod annotation
// "kubesim/exec-shells" narrows that per container ("app=bash,sh;sidecar=sh"). A command
// whose program the container lacks fails after the upgrade with the InternalError
// Status that containerd gives. The resize channel sets the pty size (TIOCSWINSZ); the
// exit status goes out on the error channel; the v5 close signal for stdin ends the
// input (a ^D for a terminal). When the client goes away the process is hung up.
#pragma once

#include "store.h"
#include "upgrade.h"

namespace ksim {

void RegisterExec(UpgradeRoutes& routes, const Store& store);

}  // namespace ksim
