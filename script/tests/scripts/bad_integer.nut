twice("x");
