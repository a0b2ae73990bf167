// The baseline of the static-file benchmark: Go's net/http file server on a directory,
// on a free loopback port, which it prints as "port <n>" on standard error.
//
//	go build -o static_go static.go && ./static_go <directory>
package main

import (
	"fmt"
	"net"
	"net/http"
	"os"
)

func main() {
	listener, err := net.Listen("tcp", "127.0.0.1:0")
	if err != nil {
		fmt.Fprintln(os.Stderr, err)
		os.Exit(1)
	}
	fmt.Fprintf(os.Stderr, "port %d\n", listener.Addr().(*net.TCPAddr).Port)
	fmt.Fprintln(os.Stderr, http.Serve(listener, http.FileServer(http.Dir(os.Args[1]))))
	os.Exit(1)
}
