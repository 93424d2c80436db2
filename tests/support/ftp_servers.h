// tests/support/ftp_servers.h: pyftpdlib and vsftpd, configured by the tests and run on
// free ports of 127.0.0.1 with a root directory of their own.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "tests/net/net_harness.h"

// pyftpdlib under Debian's own interpreter (another python3 first on PATH may not see
// Debian's modules): anonymous read-only on root/, the user joe with the password s3cret,
// passive ports from a list of free ones. Every command and reply goes to ftpd.log.
struct pyftpdlib_server {
    net_harness::scratch_directory dir;
    net_harness::server_process process;
    int port = net_harness::closed_port();
    std::string root = dir.path + "/root";

    pyftpdlib_server() { mkdir(root.c_str(), 0755); }

    bool start()
    {
        std::string passive;
        for (int i = 0; i < 4; i++) passive += (i ? "," : "") + std::to_string(net_harness::closed_port());
        dir.write("ftpd.py", "import logging, sys\n"
                             "from pyftpdlib.authorizers import DummyAuthorizer\n"
                             "from pyftpdlib.handlers import FTPHandler\n"
                             "from pyftpdlib.servers import FTPServer\n"
                             "logging.basicConfig(filename=sys.argv[4], level=logging.DEBUG)\n"
                             "users = DummyAuthorizer()\n"
                             "users.add_anonymous(sys.argv[1])\n"
                             "users.add_user('joe', 's3cret', sys.argv[1], perm='elr')\n"
                             "FTPHandler.authorizer = users\n"
                             "FTPHandler.passive_ports = [int(p) for p in sys.argv[3].split(',')]\n"
                             "FTPServer(('127.0.0.1', int(sys.argv[2])), FTPHandler).serve_forever()\n");
        return process.start({"/usr/bin/python3", dir.path + "/ftpd.py", root, std::to_string(port), passive,
                              dir.path + "/ftpd.log"},
                             port);
    }
    std::string url(const std::string &path, const std::string &user = "") const
    {
        return "ftp://" + user + "127.0.0.1:" + std::to_string(port) + "/" + path;
    }
    std::string log() const { return dir.read("ftpd.log"); }
};

// vsftpd in the foreground, anonymous read-only on root/ (it chroots there, so the
// directories must be readable by its ftp user). Needs root to start.
struct vsftpd_server {
    net_harness::scratch_directory dir;
    net_harness::server_process process;
    int port = net_harness::closed_port();
    std::string root = dir.path + "/root";

    vsftpd_server()
    {
        chmod(dir.path.c_str(), 0755);
        mkdir(root.c_str(), 0755);
        mkdir((dir.path + "/empty").c_str(), 0755);
    }

    bool start()
    {
        // vsftpd refuses a writable anonymous root.
        chmod(root.c_str(), 0555);
        int passive = net_harness::closed_port();
        dir.write("vsftpd.conf", "listen=YES\nlisten_ipv6=NO\nbackground=NO\n"
                                 "listen_address=127.0.0.1\nlisten_port=" + std::to_string(port) +
                                     "\nanonymous_enable=YES\nanon_root=" + root +
                                     "\nlocal_enable=NO\nwrite_enable=NO\nftp_username=ftp\n"
                                     "secure_chroot_dir=" + dir.path + "/empty\n"
                                     "seccomp_sandbox=NO\nxferlog_enable=NO\ndirmessage_enable=NO\n"
                                     "connect_from_port_20=NO\npasv_min_port=" + std::to_string(passive) +
                                     "\npasv_max_port=" + std::to_string(passive) + "\n");
        return process.start({"/usr/sbin/vsftpd", dir.path + "/vsftpd.conf"}, port);
    }
    std::string url(const std::string &path) const
    {
        return "ftp://127.0.0.1:" + std::to_string(port) + "/" + path;
    }
};
