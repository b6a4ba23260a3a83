// The compiled parts of the network and WebSocket libraries, built once for the whole program.
#include <boost/asio/impl/src.hpp>
#include <boost/beast/src.hpp>
