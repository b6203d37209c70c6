// Entry module: wires the page's modules together.
