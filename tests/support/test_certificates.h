// tests/support/test_certificates.h: certificates that a test CA makes at run time, and
// openssl s_server serving a directory over TLS with one of them.
#pragma once

#include <cstdlib>
#include <string>

#include "tests/net/net_harness.h"

// A CA, and signed by it a certificate for localhost and 127.0.0.1 (good.pem), one for
// another name (wrong.pem), one for another address (otherip.pem) and an expired one
// (expired.pem); then a self-signed certificate for localhost (self.pem). All share the
// key server.key. Trusted when SSL_CERT_FILE names path("ca.pem"). made tells whether
// openssl could make them all.
struct test_certificates {
    net_harness::scratch_directory dir;
    bool made = false;

    test_certificates()
    {
        const std::string d = dir.path;
        const std::string ec = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes ";
        const std::string sign = " -req -in " + d + "/server.csr -CA " + d + "/ca.pem -CAkey " + d +
                                 "/ca.key -CAcreateserial -CAserial " + d + "/ca.srl ";
        dir.write("good.ext", "subjectAltName=DNS:localhost,IP:127.0.0.1\n");
        dir.write("wrong.ext", "subjectAltName=DNS:wrong.example\n");
        dir.write("otherip.ext", "subjectAltName=IP:10.0.0.1\n");
        const std::string commands[] = {
            "openssl req -x509" + ec + "-keyout " + d + "/ca.key -out " + d + "/ca.pem -days 2 -subj /CN=Norfa-Test-CA",
            "openssl req" + ec + "-keyout " + d + "/server.key -out " + d + "/server.csr -subj /CN=localhost",
            "openssl x509" + sign + "-days 2 -extfile " + d + "/good.ext -out " + d + "/good.pem",
            "openssl x509" + sign + "-days 2 -extfile " + d + "/wrong.ext -out " + d + "/wrong.pem",
            "openssl x509" + sign + "-days 2 -extfile " + d + "/otherip.ext -out " + d + "/otherip.pem",
            "openssl x509" + sign + "-days -1 -extfile " + d + "/good.ext -out " + d + "/expired.pem",
            "openssl req -x509 -key " + d + "/server.key -out " + d + "/self.pem -days 2 -subj /CN=localhost"
                " -addext subjectAltName=DNS:localhost,IP:127.0.0.1",
        };
        for (const std::string &command : commands)
            if (system((command + " >/dev/null 2>&1").c_str())) return;
        made = true;
    }
    std::string path(const std::string &name) const { return dir.path + "/" + name; }
};

// openssl s_server -WWW serving the certificates' directory with one of them, on a free
// port; stopped with the object.
struct tls_server {
    net_harness::server_process process;
    int port = net_harness::closed_port();

    bool start(const test_certificates &certificates, const std::string &certificate)
    {
        std::string command = "cd '" + certificates.dir.path + "' && exec openssl s_server -quiet -WWW"
                              " -accept 127.0.0.1:" + std::to_string(port) +
                              " -cert " + certificates.path(certificate) +
                              " -key " + certificates.path("server.key") + " 2>/dev/null";
        return process.start({"/bin/sh", "-c", command}, port);
    }
};
