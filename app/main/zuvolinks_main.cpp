/* The zuvolinks program: the platform's add-in start-up (main) runs AddInMain, which the
 * application library holds (app/addin_task.cpp). Nothing else belongs here. */
