// The parts of standalone Asio the transport and service discovery use. GCC reports a
// potential null dereference inside Asio's scheduler once it inlines it at -O2 (the pointer is
// set on every path that reaches it); the pragma keeps that report out of builds with warnings
// as errors without silencing the warning in our own code. Include Asio through here only.
#pragma once

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnull-dereference"
#include <asio/dispatch.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/address_v4.hpp>
#include <asio/ip/multicast.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/ip/udp.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#pragma GCC diagnostic pop
