print("hello %s 100%");
