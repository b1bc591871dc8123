// The one translation unit that compiles Asio and Beast (separate compilation), so that the
// rest of the server core includes only their declarations.
#include <boost/asio/impl/src.hpp>
#include <boost/beast/src.hpp>
