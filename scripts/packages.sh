# Debian packages the project needs, by purpose. Sourced by run.sh and test.sh.
MORVALEN_BUILD_PACKAGES=(
  build-essential cmake ninja-build pkg-config ccache
  libasio-dev node-llhttp libssl-dev zlib1g-dev libsqlite3-dev libpcre2-dev
  nlohmann-json3-dev libcurl4-openssl-dev libsecret-1-dev libnotify-dev libbrotli-dev libzstd-dev libnghttp2-dev
  qt6-base-dev fonts-noto-color-emoji
)
# What the desktop program runs to trust its root: the system store (update-ca-certificates,
# through pkexec) and the NSS databases of Chromium and Firefox (certutil); Qt's extra image
# plugins, which give the inspector its WebP previews.
MORVALEN_RUNTIME_PACKAGES=(
  ca-certificates libnss3-tools pkexec qt6-image-formats-plugins
)
# python3-websockets: the WebSocket origin of the message capture tests and benchmark;
# python3-grpcio, python3-h2: the gRPC clients and origins, and the HTTP/2 clients and origins,
# of the HTTP/2 tests.
MORVALEN_TEST_PACKAGES=(
  googletest libgtest-dev libgmock-dev curl openssl
  gnome-keyring dbus nodejs python3-dbusmock python3-websockets python3-grpcio python3-h2
  xvfb
)
# What the benchmark scripts run beside the proxy (bench/): the origin, and the tools that read
# sockets and processes.
MORVALEN_BENCH_PACKAGES=(
  nginx procps iproute2 curl python3 coreutils python3-websockets
)
