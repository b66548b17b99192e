#pragma once
// A loopback HTTP server whose every connection runs a script: for what no real server does on
// purpose (short bodies, connections dropped mid-body, slow drips, long redirect chains, odd
// header lines, garbage, silence). It also counts connections, to check the client's pool.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace winhttp::test {

class ScriptedServer {
public:
    // One accepted connection, handed to the script on its own thread.
    class Connection {
    public:
        explicit Connection(int fd, ScriptedServer& server) : mFd(fd), mServer(server) {}
        // The next request (head and, by its Content-Length, body); empty when the client closed.
        std::string ReadRequest();
        // Only the head of the next request; its body is left to ReadSome.
        std::string ReadHead();
        // Whatever bytes come next; empty when the client closed.
        std::string ReadSome();
        bool Write(const std::string& bytes);
        // Blocks until the client closes the connection or the server stops.
        void WaitForClose();
        bool Stopping() const;

    private:
        bool Receive();  // appends what one recv gives to mPending; false when the client closed

        int mFd;
        ScriptedServer& mServer;
        std::string mPending;
    };
    using Script = std::function<void(Connection&)>;

    explicit ScriptedServer(Script script);
    ~ScriptedServer();  // shuts every connection down and joins their threads

    std::uint16_t Port() const { return mPort; }
    std::string Url(const std::string& path) const;
    int Accepted() const { return mAccepted.load(); }
    int PeakOpen() const { return mPeakOpen.load(); }
    // Every request text read so far, in order.
    std::vector<std::string> Requests() const;

private:
    void AcceptLoop();

    Script mScript;
    int mListener = -1;
    std::uint16_t mPort = 0;
    std::atomic<bool> mStopping{false};
    std::atomic<int> mAccepted{0};
    std::atomic<int> mOpen{0};
    std::atomic<int> mPeakOpen{0};
    mutable std::mutex mMutex;
    std::vector<int> mSockets;
    std::vector<std::thread> mThreads;
    std::vector<std::string> mRequests;
    std::thread mAcceptThread;
};

// A complete response with a Content-Length.
std::string Response(int status, const std::string& body, const std::string& extraHeaders = "");

}  // namespace winhttp::test
