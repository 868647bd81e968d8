# Prints the collection of the controller and COUNT bunnies "/b1" ... "/bCOUNT".
BEGIN {
    print "# proto-file: gameobject/gameobject_ddf.proto"
    print "# proto-message: dmGameObjectDDF.CollectionDesc"
    print "name: \"bunnies\""
    print "instances { id: \"/controller\" prototype: \"/main/controller.goc\" }"
    for (i = 1; i <= COUNT; i++)
        printf "instances { id: \"/b%d\" prototype: \"/bunny/bunny.goc\" }\n", i
}
