package main

import (
	"fmt"
	"strings"
)

// Shape is an interface.
type Shape interface {
	Area() float64
}

type Rect struct {
	W, H float64 `json:"w"`
}

func (r *Rect) Area() float64 { return r.W * r.H }

func main() {
	shapes := []Shape{&Rect{W: 2, H: 3.5}}
	ch := make(chan int, 10)
	go func() { ch <- 42 }()
	select {
	case v := <-ch:
		fmt.Printf("%d %s\n", v, strings.Repeat("=", 3))
	default:
	}
	raw := `raw
string`
	for i, s := range shapes {
		_ = i + 0x1F + 'a'
		defer fmt.Println(s.Area(), raw)
	}
}
