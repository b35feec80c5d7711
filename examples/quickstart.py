import quorvel; print(quorvel.__version__)
