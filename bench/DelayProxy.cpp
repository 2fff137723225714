// zirn-bench-delay LISTEN_PORT TARGET_PORT ONE_WAY_MS [TARGET_ADDRESS]: a TCP proxy on 127.0.0.1
// that holds every byte for ONE_WAY_MS in each direction, adding twice that to the round trip (for
// machines where tc netem is not available). It connects to TARGET_ADDRESS (IPv4, 127.0.0.1 unless
// given) at TARGET_PORT. Runs until killed.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// What a direction's reading thread hands to its writing thread: the bytes of one read and the
// earliest moment they may be sent on.
struct Packet {
    Clock::time_point due;
    std::vector<char> bytes; // empty: the sender closed its side
};

// One direction of one connection.
struct Pipe {
    // Guards the queue and is held just for a push or a pop, so neither thread blocks the other
    // while it sleeps or waits on a socket. One reader pushes with a constant delay on a steady
    // clock, so due times never decrease and the front packet is the next one due.
    std::mutex lock;
    std::condition_variable ready;
    std::deque<Packet> queue;
};

// Stamps each block on arrival and goes straight back to reading, so the delay adds latency
// without spacing the blocks out: with 20 ms, blocks read at 0 and 1 ms fall due at 20 and 21 ms.
void readInto(int from, Pipe& pipe, std::chrono::milliseconds delay) {
    for (;;) {
        std::vector<char> bytes(256 * 1024);
        const ssize_t n = ::read(from, bytes.data(), bytes.size());
        // End of stream and a read error both leave an empty vector, which is queued behind the
        // data as the closing packet before the thread ends.
        bytes.resize(n > 0 ? std::size_t(n) : 0);
        {
            std::lock_guard guard(pipe.lock);
            pipe.queue.push_back({Clock::now() + delay, std::move(bytes)});
        }
        pipe.ready.notify_one();
        if (n <= 0)
            return;
    }
}

void writeFrom(Pipe& pipe, int to) {
    for (;;) {
        Packet packet;
        {
            std::unique_lock guard(pipe.lock);
            // The condition also covers a packet queued before the wait began and wakeups without
            // one.
            pipe.ready.wait(guard, [&] { return !pipe.queue.empty(); });
            packet = std::move(pipe.queue.front());
            pipe.queue.pop_front();
        }
        // Sleeps with the lock released; a due time already past returns at once, so a backlog
        // goes out without further delay.
        std::this_thread::sleep_until(packet.due);
        // Passes on the close of one direction only; the opposite direction can still carry data.
        if (packet.bytes.empty()) {
            ::shutdown(to, SHUT_WR);
            return;
        }
        // A write may take just part of the packet, so the rest is offered again from where it
        // stopped.
        for (std::size_t done = 0; done < packet.bytes.size();) {
            const ssize_t n = ::write(to, packet.bytes.data() + done, packet.bytes.size() - done);
            if (n <= 0) {
                ::shutdown(to, SHUT_WR);
                return;
            }
            done += std::size_t(n);
        }
    }
}

// Returns a connected descriptor that the caller must close, or -1.
int connectTo(in_addr host, int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(std::uint16_t(port));
    address.sin_addr = host;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Owns the client descriptor from here on and blocks for the connection's whole life.
void serve(int client, in_addr host, int target, std::chrono::milliseconds delay) {
    const int server = connectTo(host, target);
    if (server < 0) {
        ::close(client);
        return;
    }
    // Without this, Nagle's algorithm could hold small writes back until earlier data is
    // acknowledged, adding to the configured delay.
    const int one = 1;
    ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    ::setsockopt(server, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    auto up = std::make_shared<Pipe>(), down = std::make_shared<Pipe>();
    std::thread upRead(readInto, client, std::ref(*up), delay), upWrite(writeFrom, std::ref(*up), server);
    std::thread downRead(readInto, server, std::ref(*down), delay),
        downWrite(writeFrom, std::ref(*down), client);
    // Both descriptors and pipes are shared between these threads, so nothing is closed before all
    // four have ended; a number closed earlier could be reused by another connection.
    upRead.join();
    upWrite.join();
    downRead.join();
    downWrite.join();
    ::close(client);
    ::close(server);
}

} // namespace

int main(int argc, char** argv) {
    in_addr host{htonl(INADDR_LOOPBACK)};
    if ((argc != 4 && argc != 5) || (argc == 5 && ::inet_pton(AF_INET, argv[4], &host) != 1)) {
        std::fprintf(stderr, "usage: zirn-bench-delay LISTEN_PORT TARGET_PORT ONE_WAY_MS [TARGET_ADDRESS]\n");
        return 2;
    }
    const int listenPort = std::atoi(argv[1]), target = std::atoi(argv[2]);
    const std::chrono::milliseconds delay(std::atoi(argv[3]));
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    // Lets a restarted proxy bind the port while connections of the previous run linger in
    // TIME_WAIT.
    const int one = 1;
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(std::uint16_t(listenPort));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener, 64) != 0) {
        std::perror("zirn-bench-delay");
        return 1;
    }
    for (;;) {
        const int client = ::accept(listener, nullptr, nullptr);
        if (client >= 0)
            std::thread(serve, client, host, target, delay).detach();
    }
}
