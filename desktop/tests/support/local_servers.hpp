#pragma once
// Servers on this machine for the network tests: a certificate authority made for the run, the
// web server and the mail server of tests/servers, started as child processes and ended with
// the test.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace plenko_test {

inline std::filesystem::path make_temp_dir(const char* prefix) {
  std::string pattern = (std::filesystem::temp_directory_path() / prefix).string() + "-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  return pattern;
}

// Sets (or, with nothing, removes) an environment variable while it lives.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
    if (const char* old = std::getenv(name_.c_str())) old_ = old;
    if (value) {
      ::setenv(name_.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_.c_str(), old_->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// A certificate authority and a server certificate for 127.0.0.1 and localhost signed by it,
// made with the openssl command for this test only.
class TestCa {
 public:
  TestCa() : dir_(make_temp_dir("plenko-ca")) {
    std::string d = dir_.string();
    run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2"
        " -subj '/CN=Plenko Test CA' -addext basicConstraints=critical,CA:TRUE"
        " -addext keyUsage=critical,keyCertSign,cRLSign"
        " -keyout '" +
        d + "/ca.key' -out '" + d + "/ca.pem'");
    run("openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj /CN=localhost"
        " -keyout '" +
        d + "/server.key' -out '" + d + "/server.csr'");
    write(dir_ / "server.ext",
          "subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\n"
          "extendedKeyUsage=serverAuth\n");
    run("openssl x509 -req -days 2 -in '" + d + "/server.csr' -CA '" + d + "/ca.pem' -CAkey '" + d +
        "/ca.key' -CAcreateserial -extfile '" + d + "/server.ext' -out '" + d + "/server.pem'");
  }
  ~TestCa() {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  std::filesystem::path ca_cert() const { return dir_ / "ca.pem"; }
  std::filesystem::path server_cert() const { return dir_ / "server.pem"; }
  std::filesystem::path server_key() const { return dir_ / "server.key"; }

  static void write(const std::filesystem::path& path, const std::string& text) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) throw std::runtime_error("cannot write " + path.string());
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
  }

 private:
  static void run(const std::string& command) {
    if (std::system((command + " >/dev/null 2>&1").c_str()) != 0) {
      throw std::runtime_error("failed: " + command);
    }
  }
  std::filesystem::path dir_;
};

// A child process whose first line of output is "port N"; ended when the object goes.
class ServerProcess {
 public:
  explicit ServerProcess(std::vector<std::string> argv) {
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    int err = ::posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_fds[1]);
    if (err != 0) {
      ::close(pipe_fds[0]);
      throw std::runtime_error("cannot start " + argv[0]);
    }
    std::string line;
    char c = 0;
    while (::read(pipe_fds[0], &c, 1) == 1 && c != '\n') line += c;
    ::close(pipe_fds[0]);
    if (!line.starts_with("port ")) {
      stop();
      throw std::runtime_error("server did not start: " + argv[1]);
    }
    port_ = std::stoi(line.substr(5));
  }
  ~ServerProcess() { stop(); }
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  int port() const { return port_; }

 private:
  void stop() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
      pid_ = 0;
    }
  }
  pid_t pid_ = 0;
  int port_ = 0;
};

inline std::string server_script(const char* name) {
  return std::string(PLENKO_SOURCE_DIR) + "/desktop/tests/servers/" + name;
}

// Debian's own interpreter, where the mail server's package is installed.
inline const char* kPython = "/usr/bin/python3";

// The web server over TLS with the test authority's certificate (or plain HTTP), serving
// `root`; the paths it was asked for are appended to `log`.
inline std::vector<std::string> web_server_command(const std::filesystem::path& root,
                                                   const std::filesystem::path& log,
                                                   const TestCa* ca) {
  std::vector<std::string> argv = {
      kPython, server_script("web_server.py"), "--root", root.string(), "--log", log.string()};
  if (ca != nullptr) {
    argv.insert(argv.end(),
                {"--cert", ca->server_cert().string(), "--key", ca->server_key().string()});
  }
  return argv;
}

// A port on 127.0.0.1 where nothing listens.
inline int closed_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

// The web server with a folder of files of its own; https when given an authority.
class LocalWebServer {
 public:
  explicit LocalWebServer(const TestCa* ca)
      : root_(make_temp_dir("plenko-www")),
        scheme_(ca != nullptr ? "https" : "http"),
        server_(web_server_command(root_, root_ / "requests.log", ca)) {}
  ~LocalWebServer() {
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }

  std::string origin() const { return scheme_ + "://127.0.0.1:" + std::to_string(server_.port()); }
  std::string url(const std::string& path) const { return origin() + path; }
  int port() const { return server_.port(); }

  // A file served under `path` ("/updates/x.txt").
  void put(const std::string& path, const std::string& bytes) const {
    std::filesystem::path file = root_ / path.substr(1);
    std::filesystem::create_directories(file.parent_path());
    TestCa::write(file, bytes);
  }

  // The paths asked for so far, in order.
  std::vector<std::string> requests() const {
    std::vector<std::string> out;
    FILE* f = std::fopen((root_ / "requests.log").c_str(), "r");
    if (f == nullptr) return out;
    char line[4096];
    while (std::fgets(line, sizeof line, f) != nullptr) {
      std::string text(line);
      if (!text.empty() && text.back() == '\n') text.pop_back();
      out.push_back(text);
    }
    std::fclose(f);
    return out;
  }

 private:
  std::filesystem::path root_;
  std::string scheme_;
  ServerProcess server_;
};

// An update server on this machine over TLS, trusted through the test authority and standing
// in for the real one, and a private temporary folder for what gets downloaded.
class UpdateServerTest : public ::testing::Test {
 protected:
  ~UpdateServerTest() override {
    std::error_code ec;
    std::filesystem::remove_all(temp, ec);
  }

  TestCa ca;
  LocalWebServer server{&ca};
  ScopedEnv trust{"PLENKO_TEST_CA_FILE", ca.ca_cert().string()};
  ScopedEnv origin{"PLENKO_UPDATE_ORIGIN", server.origin()};
  std::filesystem::path temp = make_temp_dir("plenko-tmp");
  ScopedEnv tmpdir{"TMPDIR", temp.string()};
};

}  // namespace plenko_test
