function load(name) { return binaryLoad(name); }
