// The hub server (kvhub): answers the hub requests of the peers on one TCP port, single-
// threaded on the engine's event loop and TCP layer.
//
// GET /hub/kvhub.php?act=...
//   add&adpo=A      stores A; "status" yes (also when already listed), full when the list is
//                   at its bound
//   remove&adpo=A   removes A; "status" ok (also when it was not listed: nothing is left to
//                   remove)
//   scan            "status" ok and "nodes": the stored adpos, one per line
//   port&adpo=A     connects to A with a short time-out; "status" yes or no. Only the caller's
//                   own address may be tested ("status" denied otherwise), so the hub cannot
//                   be used to probe third parties; at most a few tests run at once ("status"
//                   busy beyond that). The server keeps serving while a test runs.
//   address         "status" ok and "address": the address the request came from
// An unknown act or a malformed adpo gets 400 with "status" error, another path 404, another
// method 405, a malformed or oversized request 400. Every answer closes the connection.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "discovery/HubStore.h"
#include "platform/EventLoop.h"

namespace kv {

class TcpSocket;

struct HubServerOptions {
    std::string address = "127.0.0.1";  // dotted local address to listen on
    std::string port = "8080";          // "0" picks a free port (see HubServer::Port)
    std::string stateFile;              // empty: the list is not kept across restarts
    std::size_t maxNodes = 1000;
    std::size_t maxClients = 1024;         // connections served at once; more are closed at once
    std::size_t maxClientsPerSource = 32;  // of them from one address
    std::size_t maxNodesPerSource = 16;    // adpos listed that one address added
    std::size_t maxPortTests = 16;         // port tests running at once
    std::int64_t portTestMs = 5000;        // how long a port test waits for the connection
    std::int64_t clientMs = 3000;          // how long a client may take to send its whole request
                                           // (and, separately, to take the answer)
};

class HubServer {
  public:
    // log receives one line per request (and a line for each notable event); it must not be
    // empty.
    HubServer(EventLoop& loop, HubServerOptions options,
              std::function<void(const std::string&)> log);
    ~HubServer();
    HubServer(const HubServer&) = delete;
    HubServer& operator=(const HubServer&) = delete;

    // Loads the state file and starts listening. False (with *error) when the state file
    // cannot be read or the port cannot be bound.
    bool Start(std::string* error);
    // Stops listening and drops every connection.
    void Stop();

    // The port listened on (useful with port "0").
    int Port() const;
    const std::vector<std::string>& Nodes() const { return store_.Nodes(); }
    std::size_t ClientCount() const { return clients_.size(); }

  private:
    struct Client;

    void AcceptWaiting();
    void OnClientData(std::uint64_t id);
    void HandleRequest(Client& client);
    void StartPortTest(Client& client, const std::string& adpo);
    void FinishPortTest(std::uint64_t id, bool reachable);
    // Sends the answer, logs the request line and closes the connection after the answer.
    void Answer(Client& client, int status, const std::string& body, const std::string& note);
    void Drop(std::uint64_t id);
    void Persist();

    TimerId acceptPause_ = 0;  // resumes the listener after it ran out of descriptors
    EventLoop& loop_;
    HubServerOptions options_;
    std::function<void(const std::string&)> log_;
    HubStore store_;
    std::unique_ptr<TcpSocket> listener_;
    std::map<std::uint64_t, std::unique_ptr<Client>> clients_;
    std::uint64_t nextId_ = 1;
    std::size_t portTests_ = 0;
};

}  // namespace kv
