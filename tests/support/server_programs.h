// tests/support/server_programs.h: nginx and tinyproxy, configured by the tests and run
// on free ports of 127.0.0.1 in a directory of their own.
#pragma once

#include <sys/stat.h>

#include <string>

#include "tests/net/net_harness.h"

// nginx with one server on 127.0.0.1:port whose root is dir/www.
struct nginx_server {
    net_harness::scratch_directory dir;
    net_harness::server_process process;
    int port = net_harness::closed_port();

    nginx_server() { mkdir((dir.path + "/www").c_str(), 0755); }

    // Makes www/secret/index.html, "members only\n", and the location text for
    // server_settings that puts www/secret/ behind Basic authentication for joe:s3cret
    // in the realm "Members".
    std::string secret_location() const
    {
        mkdir((dir.path + "/www/secret").c_str(), 0755);
        dir.write("www/secret/index.html", "members only\n");
        dir.write("htpasswd", "joe:{PLAIN}s3cret\n");
        return "location /secret/ { auth_basic \"Members\"; auth_basic_user_file " + dir.path + "/htpasswd; }";
    }

    // http_settings go into the http block, server_settings into the server block;
    // listen_options follow the address ("ssl" for TLS). False when nginx did not start:
    // dir.read("error.log") says why.
    bool start(const std::string &http_settings, const std::string &server_settings,
               const std::string &listen_options = "")
    {
        const std::string &d = dir.path;
        std::string temp_paths;
        for (const char *kind : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"})
            temp_paths += std::string(kind) + "_temp_path " + d + "/" + kind + ";\n";
        dir.write("nginx.conf", "daemon off; master_process off; worker_processes 1;\n"
                                "pid " + d + "/nginx.pid; error_log " + d + "/error.log;\n"
                                "events { worker_connections 64; }\n"
                                "http { access_log off;\n" + temp_paths + http_settings +
                                "\nserver { listen 127.0.0.1:" + std::to_string(port) + " " + listen_options +
                                "; root " + d + "/www;\n" + server_settings + "\n} }\n");
        return process.start({"/usr/sbin/nginx", "-p", d, "-c", d + "/nginx.conf", "-e", d + "/error.log"}, port);
    }
    std::string url(const std::string &path, const std::string &user = "") const
    {
        return "http://" + user + "127.0.0.1:" + std::to_string(port) + "/" + path;
    }
};

// tinyproxy that asks for Basic credentials user and password; its log and pid file go
// into dir.
struct tinyproxy_server {
    net_harness::server_process process;
    int port = net_harness::closed_port();

    // False when it did not start: the log in dir says why.
    bool start(const net_harness::scratch_directory &dir, const std::string &user, const std::string &password)
    {
        dir.write("tinyproxy.conf", "Port " + std::to_string(port) +
                                        "\nListen 127.0.0.1\nTimeout 30\nMaxClients 10\n"
                                        "LogFile \"" + dir.path + "/tinyproxy.log\"\n"
                                        "PidFile \"" + dir.path + "/tinyproxy.pid\"\n"
                                        "BasicAuth " + user + " " + password + "\n");
        return process.start({"/usr/bin/tinyproxy", "-d", "-c", dir.path + "/tinyproxy.conf"}, port);
    }
    std::string address() const { return "127.0.0.1:" + std::to_string(port); }
};
