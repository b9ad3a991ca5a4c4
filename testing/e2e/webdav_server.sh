# Sourced by the window tests that sync through a loopback lighttpd WebDAV
# server, once WORK is set. `dav_config PASSWORD` makes the server's folder
# (srv: WORK/dav) and writes its configuration for a free port (PORT), with
# one user, "reader", whose password is PASSWORD and who may write; the
# test then starts `lighttpd -D -f "$srv/lighttpd.conf"` as it needs.
dav_config() {
  srv="$WORK/dav"
  mkdir -p "$srv/root" "$srv/uploads"
  printf 'reader:%s\n' "$1" >"$srv/users"
  PORT=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
  cat >"$srv/lighttpd.conf" <<CONF
server.document-root = "$srv/root"
server.bind = "127.0.0.1"
server.port = $PORT
server.upload-dirs = ("$srv/uploads")
server.errorlog = "$srv/error.log"
server.modules = ("mod_webdav", "mod_auth", "mod_authn_file", "mod_accesslog")
mimetype.assign = ("" => "application/octet-stream")
webdav.activate = "enable"
webdav.is-readonly = "disable"
auth.backend = "plain"
auth.backend.plain.userfile = "$srv/users"
auth.require = ("" => ("method" => "basic", "realm" => "bq", "require" => "valid-user"))
accesslog.filename = "$srv/access.log"
CONF
}
