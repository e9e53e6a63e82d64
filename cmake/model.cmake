# Bullet physics, for the release of models' physics objects: the dynamics world over the
# collision library over the maths, cross-built in the dependency prefix without SSE in
# Bullet's interface (the same setting here, so that both sides agree on its classes). The
# public header shows none of it: only the library and the tests that build Bullet objects
# see Bullet's headers.
korvel_link_archives(${DEPS}/lib/libBulletDynamics.a ${DEPS}/lib/libBulletCollision.a ${DEPS}/lib/libLinearMath.a)
target_include_directories(korvel PRIVATE ${DEPS}/include/bullet)
target_compile_definitions(korvel PRIVATE BT_USE_SSE_IN_API=0)
target_include_directories(korvel_test_support PUBLIC ${DEPS}/include/bullet)
target_compile_definitions(korvel_test_support PUBLIC BT_USE_SSE_IN_API=0)
