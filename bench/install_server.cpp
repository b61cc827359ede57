// A static HTTPS file server on loopback for the install benchmark:
// serves the files of one folder with their Content-Length.
#include <httplib.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: %s CERT KEY FOLDER PORT_FILE\n", argv[0]);
    return 2;
  }
  httplib::SSLServer server(argv[1], argv[2]);
  const std::string folder = argv[3];
  server.Get(R"(/([A-Za-z0-9._-]+))", [&](const httplib::Request& req, httplib::Response& res) {
    // The content provider runs after this handler has returned, so it shares ownership of the
    // open stream and the file closes with the last copy.
    auto in = std::make_shared<std::ifstream>(folder + "/" + req.matches[1].str(), std::ios::binary);
    if (!*in) {
      res.status = 404;
      return;
    }
    in->seekg(0, std::ios::end);
    const size_t size = static_cast<size_t>(in->tellg());
    in->seekg(0);
    res.set_content_provider(size, "application/zip", [in](size_t offset, size_t length, httplib::DataSink& sink) {
      // One buffer of 1 MiB per server thread. Each call sends at most that much from the given
      // offset, so a 2.5 MiB file goes out in three calls, the last one sending half a buffer.
      static thread_local std::string buf(1 << 20, '\0');
      in->seekg(static_cast<std::streamoff>(offset));
      in->read(buf.data(), static_cast<std::streamsize>(std::min(length, buf.size())));
      return sink.write(buf.data(), static_cast<size_t>(in->gcount()));
    });
  });
  int port = server.bind_to_any_port("127.0.0.1");
  if (port <= 0) return 1;
  // Written once the port is bound; the temporary stream closes at the end of this statement,
  // before the server starts to accept.
  std::ofstream(argv[4]) << port << "\n";
  server.listen_after_bind();
  return 0;
}
