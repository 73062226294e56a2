// What the status bar says of the port: "Fechada", "Aberta", "Desconectada", "Reconectando…".
#pragma once

enum class PortState { kClosed, kOpen, kDisconnected, kReconnecting };
