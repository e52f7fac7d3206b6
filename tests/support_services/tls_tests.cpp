/*
 * Starts a Python TLS server on a loopback port with a certificate that openssl has just signed
 * with its own key, then sends it one request through requestJson. The script prints its port
 * first and its outcome last, so the test can build the base address from one line and judge the
 * handshake from the other. Both sides must report the refusal, so a client that failed before it
 * reached the server does not pass.
 */
#include "support/ScopedEnv.h"

#include "support/TestEnvironment.h"
#include "support/WebService.h"

#include <gtest/gtest.h>

using namespace vorel::support;
using vorel::test::ScopedEnv;

namespace
{
// Binding to port 0 lets the system pick a free port. The flush is needed because Python buffers
// output that goes to a pipe, and the test blocks until the port line arrives.
const char* tlsServerScript = R"PY(
import socket, ssl, sys
ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
ctx.load_cert_chain(sys.argv[1], sys.argv[2])
s = socket.socket()
s.bind(("127.0.0.1", 0))
s.listen(1)
print(s.getsockname()[1], flush=True)
s.settimeout(30)
c, _ = s.accept()
try:
    t = ctx.wrap_socket(c, server_side=True)
    t.recv(65536)
    t.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 12\r\nConnection: close\r\n\r\n{\"ok\": true}")
    print("served", flush=True)
except Exception:
    print("handshake refused", flush=True)
)PY";

bool run (const juce::StringArray& args)
{
    juce::ChildProcess p;
    return p.start (args, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr) && p.waitForProcessToFinish (60000)
           && p.getExitCode() == 0;
}
} // namespace

// A server with a certificate nobody vouches for is refused: TLS verification stays on.
TEST (WebClientTls, UntrustedCertificateIsRefused)
{
    ScopedEnv noIsolation ("VOREL_SUPPORT_TEST_DIRECTORY", nullptr);
    const auto folder = vorel::test::freshFolder ("tls");
    const auto cert = folder.getChildFile ("cert.pem"), key = folder.getChildFile ("key.pem");
    ASSERT_TRUE (run ({ "openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-subj", "/CN=127.0.0.1",
                        "-addext", "subjectAltName=IP:127.0.0.1", "-keyout", key.getFullPathName(), "-out", cert.getFullPathName() }));
    const auto script = folder.getChildFile ("server.py");
    ASSERT_TRUE (script.replaceWithText (tlsServerScript));

    juce::ChildProcess server;
    ASSERT_TRUE (server.start ({ "python3", script.getFullPathName(), cert.getFullPathName(), key.getFullPathName() },
                               juce::ChildProcess::wantStdOut));
    juce::String portLine;
    char c = 0;
    // Stops at the newline, so the later outcome line stays in the pipe for readAllProcessOutput.
    while (server.readProcessOutput (&c, 1) == 1 && c != '\n')
        portLine << c;
    const int port = portLine.getIntValue();
    // Empty or non-numeric output reads as 0, so a script that failed to start stops the test
    // here.
    ASSERT_GT (port, 0);

    ASSERT_TRUE (testOverrides::overrideApiBaseAddress ("https://127.0.0.1:" + juce::String (port) + "/api/v1/"));
    testOverrides::overrideTimeoutMs (5000);
    const auto r = requestJson ("ok", {});
    testOverrides::clearOverrides();
    EXPECT_FALSE (r.ok);
    EXPECT_EQ (r.message, "Could not reach the server.");

    ASSERT_TRUE (server.waitForProcessToFinish (30000));
    EXPECT_TRUE (server.readAllProcessOutput().contains ("handshake refused"));
}
