/*
 * Builds an exchange from a fully parsed header: method, target, version and fields are copied
 * into the request record as owned strings, and the parser moves in to read the body later.
 */
#include "http/exchange.hpp"

#include <boost/beast/core/string.hpp>

namespace geodock::http {
namespace http = boost::beast::http;

// Members initialize in declaration order, so the first three read `parser_in` before it is moved
// from, while `need_continue`, declared after `parser`, has to read `parser`.
Exchange::Exchange(std::unique_ptr<RequestParser> parser_in, const std::string& remote_addr,
                   InFlight::Entry in_flight_in)
    : version(parser_in->get().version()),
      head_request(parser_in->get().method() == http::verb::head),
      keep_alive(parser_in->get().keep_alive()),
      parser(std::move(parser_in)),
      ctx(util::Context::WithCancel(util::Context::Background())),
      in_flight(std::move(in_flight_in)),
      need_continue(boost::beast::iequals(parser->get()[http::field::expect], "100-continue") &&
                    !parser->is_done()) {
  const auto& header = parser->get();
  request.method = std::string(header.method_string());
  request.target = std::string(header.target());
  request.version = version == 10 ? "HTTP/1.0" : "HTTP/1.1";
  for (const auto& field : header) {
    request.headers.Add(std::string(field.name_string()), std::string(field.value()));
  }
  request.remote_addr = remote_addr;
  request.ctx = ctx;
}

}  // namespace geodock::http
