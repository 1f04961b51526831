#pragma once
// One admitted connection: its thread, the keep-alive loop of requests and the answers.

#include <atomic>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>

#include "brenvik/core/error.hpp"
#include "brenvik/mirror/lib/reader.hpp"
#include "brenvik/mirror/lib/socket.hpp"
#include "brenvik/mirror/lib/timeouts.hpp"
#include "brenvik/mirror/lib/waiting_heads.hpp"

namespace brenvik::mirror {

using SharedPath = std::shared_ptr<const std::filesystem::path>;
using SharedCount = std::shared_ptr<std::atomic<std::size_t>>;

using SharedWaitingHeads = std::shared_ptr<WaitingHeads>;

// Serves the connection from `peer`, logs the error that ended it at debug, closes the socket and then
// lowers `live_connections` by one, whatever happened. The calling thread blocks SIGPIPE
// (sendfile cannot be told not to raise it), as the connection threads do when they start.
void mirror_connection_thread(Socket socket, const SocketAddress& peer, SharedPath blobs_dir,
                              SharedCount live_connections, MirrorTimeouts timeouts,
                              SharedWaitingHeads waiting);

// A connection's socket settings: the read and write time-outs (an error when either cannot be
// set) and no-delay (a failure there is ignored: only latency suffers). Set on the listener,
// they are every accepted connection's from its start.
core::Result<void> set_connection_settings(const Socket& socket, const MirrorTimeouts& timeouts);

// Answers requests until the client or an error ends the connection, on a socket with the
// connection settings (accepted from a listener that has them). While it waits for a request
// head the connection is on `waiting`, and a newcomer may take its place.
core::Result<void> mirror_handle_connection(Socket& socket, const std::filesystem::path& blobs_dir,
                                            const std::string& peer_label,
                                            const MirrorTimeouts& timeouts, WaitingHeads& waiting);

// Answers a malformed request with `status` and "connection: close", ends the sending side,
// reads what the client still sends (bounded in bytes and time) so that the client sees the
// answer rather than a reset, and closes the socket.
core::Result<void> reject_and_close(Socket& socket, BufferedReader& reader, std::uint16_t status,
                                    const MirrorTimeouts& timeouts);

// The client-supplied text `text` made safe for a log line: control characters, backslashes
// and double quotes escaped.
std::string log_escape(std::string_view text);

}  // namespace brenvik::mirror
