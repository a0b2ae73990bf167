{{define "title"}}{{if .Update}}Edit activity{{else}}Add activity{{end}}{{end}}
{{define "current-activities"}} aria-current="true"{{end}}
{{define "content"}}
<h1>{{if .Update}}Edit activity{{else}}Add activity{{end}}</h1>
<form class="card" method="post" action="{{.SubmitUrl}}">
  <p class="muted">The activity is named after its class, subject and hours.</p>
  <label for="class">Class</label>
  <select id="class" name="class_id" required>
    <option value="" data-pinned>Choose a class</option>
    {{range .AllClasses}}<option value="{{.ID}}"{{if and $.Update (index $.SelectedClass .ID)}} selected="selected"{{end}}>{{.Name}}</option>
    {{end}}
  </select>
  <label for="subject">Subject</label>
  <select id="subject" name="subject_id" required>
    <option value="" data-pinned>Choose a subject</option>
    {{range .AllSubjects}}<option value="{{.ID}}"{{if and $.Update (index $.SelectedSubject .ID)}} selected="selected"{{end}}>{{.Name}}</option>
    {{end}}
  </select>
  <label for="teacher">Teacher</label>
  <select id="teacher" name="teacher_id">
    <option value="0" data-pinned>No teacher</option>
    {{range .AllTeachers}}<option value="{{.ID}}"{{if and $.Update (index $.SelectedTeacher .ID)}} selected="selected"{{end}}>{{.Surname}} {{.Name}}</option>
    {{end}}
  </select>
  <label for="hours">Weekly hours</label>
  <input id="hours" name="Hours" type="number" step="1"{{if .Update}} value="{{.Activity.Hours}}"{{else}} value="1"{{end}} required>
  <button type="submit">{{if .Update}}Save{{else}}Add{{end}}</button>
</form>
{{end}}
